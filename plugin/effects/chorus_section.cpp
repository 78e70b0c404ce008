#include "plugin/effects/chorus_section.h"

#include <algorithm>

#include "plugin/effects/effect_math.h"

namespace mpc {

namespace {

float limit(float d, float hi) TQ_NONBLOCKING { return std::min(std::max(d, 1.0f), hi); }

}  // namespace

void ChorusSection::prepare(float fs) {
  fs_ = fs;
  const int32_t a = line_samples(0.04, fs);
  left_.prepare(a + 10, a + 8);
  right_.prepare(a + 10, a + 8);
  reset();
}

void ChorusSection::reset() TQ_NONBLOCKING {
  left_.clear();
  right_.clear();
  phase1_ = 0.0f;
  phase2_ = 0.25f;
  smoothed_mix_ = 0.0f;
}

void ChorusSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Chorus& c = settings.chorus;
  centre_ = 0.012f * fs_;
  swing_ = c.depth * 0.007f * fs_;
  offset_ = c.spread * 0.5f;
  g2_ = c.voice2_level;
  increment1_ = c.rate / fs_;
  increment2_ = 1.37f * c.rate / fs_;
  mix_ = c.mix;
  // The phases run on across start-ups.
  if (start_up) {
    left_.clear();
    right_.clear();
    smoothed_mix_ = mix_;
  }
}

void ChorusSection::process(float& l, float& r) TQ_NONBLOCKING {
  phase1_ = advance_phase(phase1_, increment1_);
  phase2_ = advance_phase(phase2_, increment2_);
  left_.write(l);
  right_.write(r);

  const float max_l = static_cast<float>(left_.max_delay());
  const float max_r = static_cast<float>(right_.max_delay());
  const float centre2 = 0.8f * centre_;
  const float v1l = left_.read(limit(centre_ + swing_ * parabolic_sine(tri(phase1_)), max_l));
  const float v1r = right_.read(limit(centre_ + swing_ * parabolic_sine(tri(phase1_ + offset_)), max_r));
  const float v2l = left_.read(limit(centre2 + swing_ * parabolic_sine(tri(phase2_)), max_l));
  const float v2r = right_.read(limit(centre2 + swing_ * parabolic_sine(tri(phase2_ + offset_)), max_r));
  const float wet_l = (v1l + g2_ * v2l) / (1.0f + g2_);
  const float wet_r = (v1r + g2_ * v2r) / (1.0f + g2_);

  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;
  l = l + smoothed_mix_ * (wet_l - l);
  r = r + smoothed_mix_ * (wet_r - r);
}

}  // namespace mpc
