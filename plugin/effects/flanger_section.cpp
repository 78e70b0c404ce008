/*
 * Runs left and right through two short delay rings whose read point an LFO sweeps, and feeds each
 * read back into its own ring through a tanh. setup derives the block values from the settings and
 * the rate, so it has to run before the first frame after prepare. The phase survives a start-up,
 * while the rings, the feedback values and the smoothed mix start anew.
 */
#include "plugin/effects/flanger_section.h"

#include <algorithm>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/lfo_phase.h"

namespace mpc {

void FlangerSection::prepare(float fs) {
  fs_ = fs;
  const int32_t a = line_samples(0.026, fs);
  size_ = DelayLine::pow2_size(a + 10);
  cells_.assign(2 * static_cast<size_t>(size_), 0.0f);
  limits_ = splat4(static_cast<float>(std::min(a + 8, size_ - 1)));
  reset();
}

void FlangerSection::clear_lines() TQ_NONBLOCKING {
  std::fill(cells_.begin(), cells_.end(), 0.0f);
  write_ = 0;
}

void FlangerSection::reset() TQ_NONBLOCKING {
  clear_lines();
  phase_ = 0.0f;
  feedback_values_ = splat4(0.0f);
  smoothed_mix_ = 0.0f;
}

void FlangerSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Flanger& f = settings.flanger;
  const float ms = f.manual < 0.1f ? 0.1f : std::min(f.manual, 10.0f);
  base_ = fs_ * ms * 0.001f;
  // The 0.9 keeps the swept delay above zero, between 0.1 and 1.9 times base_. With manual at its
  // 10 ms ceiling that reaches 19 ms, within the 26 ms line.
  sweep_ = 0.9f * std::min(std::max(f.depth, 0.0f), 1.0f);
  feedback_ = std::min(std::max(f.feedback, -0.95f), 0.95f);
  offset_ = f.spread * 0.5f;
  offset_wraps_once_ = offset_ >= 0.0f && offset_ < 1.0f;
  increment_ = f.rate / fs_;
  mix_ = f.mix;
  if (start_up) {
    clear_lines();
    feedback_values_ = splat4(0.0f);
    smoothed_mix_ = mix_;
  }
}

__attribute__((always_inline)) inline void FlangerSection::frame(float& l, float& r) TQ_NONBLOCKING {
  phase_ = wrap_phase(phase_ + increment_);
  // Left and right run in step in lanes 0 and 1. The phase lies in [0, 1], so
  // with the offset in [0, 1) one subtraction wraps.
  const Float4 p = {phase_, phase_ + offset_, 0.0f, 0.0f};
  const Float4 w = offset_wraps_once_ ? select4(p >= splat4(1.0f), p - splat4(1.0f), p)
                                      : Float4{wrap_phase(p[0]), wrap_phase(p[1]), 0.0f, 0.0f};
  const Float4 t = splat4(1.0f) - splat4(2.0f) * w;
  const Float4 shape = splat4(4.0f) * t * (splat4(1.0f) - abs4(t));
  // The floor of 1 does bite: 0.1 ms at 48 kHz is 4.8 samples, and a full sweep down takes it to
  // 0.48. A whole part of 0 would read the oldest cell.
  const Float4 d = min4(max4(splat4(base_) * (splat4(1.0f) + splat4(sweep_) * shape), splat4(1.0f)), limits_);

  // Read before the write: the delay is exactly d.
  const int32_t mask = size_ - 1;
  const int32_t whole_l = static_cast<int32_t>(d[0]);
  const int32_t whole_r = static_cast<int32_t>(d[1]);
  const int32_t il = (write_ - whole_l) & mask;
  const int32_t ir = (write_ - whole_r) & mask;
  const float* c = cells_.data();
  const float* cr = c + size_;
  const Float4 a = {c[il], cr[ir], 0.0f, 0.0f};
  const Float4 b = {c[(il - 1) & mask], cr[(ir - 1) & mask], 0.0f, 0.0f};
  // In the two spare lanes a and b are zero, so v stays zero there whatever frac holds.
  const Float4 frac = d - Float4{static_cast<float>(whole_l), static_cast<float>(whole_r), 1.0f, 1.0f};
  const Float4 v = a + (b - a) * frac;
  const Float4 dry = {l, r, 0.0f, 0.0f};
  // feedback_values_ still holds the previous frame's reads, which makes the feedback loop one
  // sample longer than d. Moving its update above this line would change the tuning.
  const Float4 in = pade_tanh4(dry + splat4(feedback_) * feedback_values_);
  cells_[static_cast<size_t>(write_)] = in[0];
  cells_[static_cast<size_t>(size_ + write_)] = in[1];
  write_ = (write_ + 1) & mask;
  feedback_values_ = flush4(v);

  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;
  // The delayed signal is added to the dry one, not crossfaded, and the divisor offsets part of
  // the gain: a mix of 1 gives (dry + v) / 1.5.
  const Float4 out = (dry + splat4(smoothed_mix_) * v) / splat4(1.0f + 0.5f * smoothed_mix_);
  l = out[0];
  r = out[1];
}

void FlangerSection::process(float& l, float& r) TQ_NONBLOCKING { frame(l, r); }

void FlangerSection::process(float* __restrict left, float* __restrict right, int32_t n) __restrict TQ_NONBLOCKING {
  for (int32_t i = 0; i < n; ++i) frame(left[i], right[i]);
}

}  // namespace mpc
