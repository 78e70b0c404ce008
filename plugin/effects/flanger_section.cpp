#include "plugin/effects/flanger_section.h"

#include <algorithm>

#include "plugin/effects/effect_math.h"

namespace mpc {

void FlangerSection::prepare(float fs) {
  fs_ = fs;
  const int32_t a = line_samples(0.026, fs);
  left_.prepare(a + 10, a + 8);
  right_.prepare(a + 10, a + 8);
  reset();
}

void FlangerSection::reset() TQ_NONBLOCKING {
  left_.clear();
  right_.clear();
  phase_ = 0.0f;
  fb_left_ = fb_right_ = 0.0f;
  smoothed_mix_ = 0.0f;
}

void FlangerSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Flanger& f = settings.flanger;
  const float ms = f.manual < 0.1f ? 0.1f : std::min(f.manual, 10.0f);
  base_ = fs_ * ms * 0.001f;
  sweep_ = 0.9f * std::min(std::max(f.depth, 0.0f), 1.0f);
  feedback_ = std::min(std::max(f.feedback, -0.95f), 0.95f);
  offset_ = f.spread * 0.5f;
  increment_ = f.rate / fs_;
  mix_ = f.mix;
  if (start_up) {
    left_.clear();
    right_.clear();
    fb_left_ = fb_right_ = 0.0f;
    smoothed_mix_ = mix_;
  }
}

void FlangerSection::process(float& l, float& r) TQ_NONBLOCKING {
  phase_ = advance_phase(phase_, increment_);
  const float max_l = static_cast<float>(left_.max_delay());
  const float max_r = static_cast<float>(right_.max_delay());
  const float dl = std::min(std::max(base_ * (1.0f + sweep_ * parabolic_sine(tri(phase_))), 1.0f), max_l);
  const float dr = std::min(std::max(base_ * (1.0f + sweep_ * parabolic_sine(tri(phase_ + offset_))), 1.0f), max_r);

  // Read before the write: the delay is exactly dl.
  const float vl = left_.read(dl);
  left_.write(pade_tanh(l + feedback_ * fb_left_));
  fb_left_ = flush(vl);
  const float vr = right_.read(dr);
  right_.write(pade_tanh(r + feedback_ * fb_right_));
  fb_right_ = flush(vr);

  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;
  l = (l + smoothed_mix_ * vl) / (1.0f + 0.5f * smoothed_mix_);
  r = (r + smoothed_mix_ * vr) / (1.0f + 0.5f * smoothed_mix_);
}

}  // namespace mpc
