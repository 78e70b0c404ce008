#include "plugin/effects/phaser_section.h"

#include <algorithm>
#include <cmath>

#include "plugin/effects/effect_math.h"

namespace mpc {

void PhaserSection::prepare(float fs) {
  fs_ = fs;
  reset();
}

void PhaserSection::reset() TQ_NONBLOCKING {
  phase_ = 0.0f;
  counter_ = 0;
  k_left_ = k_right_ = 0.0f;
  std::fill(s_left_, s_left_ + kMaxStages, 0.0f);
  std::fill(s_right_, s_right_ + kMaxStages, 0.0f);
  fb_left_ = fb_right_ = 0.0f;
  smoothed_mix_ = 0.0f;
}

void PhaserSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Phaser& p = settings.phaser;
  stages_ = std::min(std::max(p.stages, 2), kMaxStages);
  increment_ = p.rate / fs_;
  depth_ = p.depth;
  centre_ = p.centre;
  resonance_ = p.resonance;
  mix_ = p.mix;
  if (start_up) {
    counter_ = 0;
    std::fill(s_left_, s_left_ + kMaxStages, 0.0f);
    std::fill(s_right_, s_right_ + kMaxStages, 0.0f);
    fb_left_ = fb_right_ = 0.0f;
    smoothed_mix_ = mix_;
  }
}

float PhaserSection::coefficient(float t) const TQ_NONBLOCKING {
  const float f = centre_ * std::pow(2.0f, 2.5f * depth_ * parabolic_sine(t));
  const float fc = f < 30.0f ? 30.0f : std::min(f, 0.4f * fs_);
  const float w = std::tan(3.14159265358979f * fc / fs_);
  return (w - 1.0f) / (w + 1.0f);
}

void PhaserSection::process(float& l, float& r) TQ_NONBLOCKING {
  phase_ = advance_phase(phase_, increment_);
  if (counter_ == 0) {
    k_left_ = coefficient(tri(phase_));
    k_right_ = coefficient(tri(phase_ + 0.25f));
  }
  // Modulo the cadence: a free-running count would overflow after hours.
  counter_ = (counter_ + 1) % kCoefficientCadence;
  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;

  float x = l + resonance_ * fb_left_;
  for (int32_t i = 0; i < stages_; ++i) {
    const float y = k_left_ * x + s_left_[i];
    s_left_[i] = flush(x - k_left_ * y);
    x = y;
  }
  // Flushed: a fading loop would otherwise circle in subnormals.
  fb_left_ = flush(pade_tanh(x));
  l = l + smoothed_mix_ * (x - l);

  x = r + resonance_ * fb_right_;
  for (int32_t i = 0; i < stages_; ++i) {
    const float y = k_right_ * x + s_right_[i];
    s_right_[i] = flush(x - k_right_ * y);
    x = y;
  }
  fb_right_ = flush(pade_tanh(x));
  r = r + smoothed_mix_ * (x - r);
}

}  // namespace mpc
