/*
 * Sweeps a stereo signal through a chain of first-order all-pass stages and blends the result with
 * the dry input. The wrapped LFO phase yields the coefficients in k_, and the chain's output
 * returns through a tanh as the next frame's feedback. prepare() comes first, setup() then
 * supplies the block's values, and both process() forms advance the same memories.
 */
#include "plugin/effects/phaser_section.h"

#include <algorithm>
#include <cmath>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/lfo_phase.h"

namespace mpc {

void PhaserSection::prepare(float fs) {
  fs_ = fs;
  reset();
}

void PhaserSection::reset() TQ_NONBLOCKING {
  phase_ = 0.0f;
  counter_ = 0;
  k_ = splat4(0.0f);
  std::fill(states_, states_ + kMaxStages, splat4(0.0f));
  feedback_ = splat4(0.0f);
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
  // The sweep phase runs on; a counter of 0 makes the first frame compute k_ afresh instead of
  // using one from before the pause.
  if (start_up) {
    counter_ = 0;
    std::fill(states_, states_ + kMaxStages, splat4(0.0f));
    feedback_ = splat4(0.0f);
    smoothed_mix_ = mix_;
  }
}

// The sweep is in octaves: centre 800, depth 1 and a shape value of 1 give 800 * 2^2.5, about 4525
// Hz. The 0.4 fs cap keeps the tangent clear of its pole at fs / 2.
float PhaserSection::coefficient(float t) const TQ_NONBLOCKING {
  const float f = centre_ * std::pow(2.0f, 2.5f * depth_ * parabolic_sine(t));
  const float fc = f < 30.0f ? 30.0f : std::min(f, 0.4f * fs_);
  const float w = std::tan(3.14159265358979f * fc / fs_);
  return (w - 1.0f) / (w + 1.0f);
}

__attribute__((always_inline)) inline void PhaserSection::frame(float& l, float& r) TQ_NONBLOCKING {
  phase_ = wrap_phase(phase_ + increment_);
  // The right channel sweeps a quarter cycle ahead of the left.
  if (counter_ == 0) k_ = Float4{coefficient(tri(phase_)), coefficient(tri(phase_ + 0.25f)), 0.0f, 0.0f};
  // Modulo the cadence: a free-running count would overflow after hours.
  counter_ = (counter_ + 1) % kCoefficientCadence;
  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;

  const Float4 dry = {l, r, 0.0f, 0.0f};
  Float4 x = dry + splat4(resonance_) * feedback_;
  const Float4 k = k_;
  const auto stage = [&x, k](Float4& state) TQ_NONBLOCKING {
    // All-pass (k + z^-1) / (1 + k z^-1) with one memory: the level stays, only the phase turns.
    const Float4 y = k * x + state;
    state = flush4(x - k * y);
    x = y;
  };
  if (stages_ == 4) {  // the plugin's count, unrolled
    stage(states_[0]);
    stage(states_[1]);
    stage(states_[2]);
    stage(states_[3]);
  } else {
    for (int32_t i = 0; i < stages_; ++i) stage(states_[i]);
  }
  // Flushed: a fading loop would otherwise circle in subnormals.
  feedback_ = flush4(pade_tanh4(x));
  const Float4 out = dry + splat4(smoothed_mix_) * (x - dry);
  l = out[0];
  r = out[1];
}

void PhaserSection::process(float& l, float& r) TQ_NONBLOCKING { frame(l, r); }

void PhaserSection::process(float* __restrict left, float* __restrict right, int32_t n) __restrict TQ_NONBLOCKING {
  for (int32_t i = 0; i < n; ++i) frame(left[i], right[i]);
}

}  // namespace mpc
