/*
 * Delays both channels by a swept time and outputs only the delayed signal, which bends the pitch.
 * An envelope follower detects a note after a long enough silence and restarts the depth ramp
 * there. Turning the effect on clears the lines, so audio from before it was switched off does not
 * return.
 */
#include "plugin/effects/vibrato.h"

#include <algorithm>
#include <cmath>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/lfo_phase.h"

namespace mpc {

void Vibrato::prepare(float fs) {
  fs_ = fs;
  const int32_t a = line_samples(0.02, fs);
  size_ = DelayLine::pow2_size(a + 2);
  cells_.assign(2 * static_cast<size_t>(size_), 0.0f);
  // Caps the read position inside the ring; process also reads the cell one sample older to
  // interpolate.
  max_delay_ = static_cast<float>(std::max(1, std::min(a, size_ - 1)));
  rest_after_ = line_samples(0.2, fs);
  reset();
}

void Vibrato::clear() TQ_NONBLOCKING {
  std::fill(cells_.begin(), cells_.end(), 0.0f);
  write_ = 0;
  phase_ = 0.0f;
  envelope_ = 0.0f;
  ramp_ = 1.0f;
  resting_ = true;
  silence_ = 0;
}

void Vibrato::reset() TQ_NONBLOCKING { clear(); }

void Vibrato::process(float* left, float* right, int32_t n, const EffectSettings& s) TQ_NONBLOCKING {
  if (!s.vibrato_on) {
    active_ = false;
    return;
  }
  if (!active_) {
    clear();
    active_ = true;
  }
  const float rate = 1.0f + 9.0f * clamp01(s.vibrato_rate * 0.1f);
  const float depth = std::pow(clamp01(s.vibrato_depth * 0.1f), 1.6f);
  // The ramp takes 0.05 s at knob 0 and 1.65 s at knob 10, and the inner maximum keeps the step at
  // 1 or less.
  const float rise_step = 1.0f / std::max(fs_ * (0.05f + 1.6f * clamp01(s.vibrato_rise * 0.1f)), 1.0f);
  const float increment = rate / fs_;
  const float ms = fs_ * 0.001f;
  const int32_t mask = size_ - 1;
  float* const cl = cells_.data();
  float* const cr = cl + size_;
  int32_t w = write_;

  // The memories live in locals over the block: the stores to the buffers
  // would otherwise make the compiler reload them every frame.
  float envelope = envelope_, ramp = ramp_, phase = phase_;
  bool resting = resting_;
  int32_t silence = silence_;
  for (int32_t i = 0; i < n; ++i) {
    const float l = left[i];
    const float r = right[i];
    const float a = std::max(std::fabs(l), std::fabs(r));
    // Flushed: a long silence would otherwise leave a subnormal envelope.
    envelope = flush(envelope + (a - envelope) * (a > envelope ? 0.02f : 0.0003f));
    // Two thresholds keep a level hovering near one of them from retriggering the ramp. Between
    // 0.003 and 0.012 the silence count neither grows nor restarts.
    if (envelope > 0.012f) {
      if (resting) {
        resting = false;
        ramp = 0.0f;
      }
      silence = 0;
    } else if (envelope < 0.003f) {
      if (silence >= rest_after_)
        resting = true;
      else
        ++silence;
    }
    if (ramp < 1.0f) ramp = std::min(ramp + rise_step, 1.0f);
    phase += increment;
    if (phase >= 1.0f) phase -= 1.0f;
    const float sweep = parabolic_sine(tri(phase));
    // Centred on 4.2 ms; a sweep of -1 to 1 at full depth spans 1.2 to 7.2 ms. The floor of one
    // sample matters because cell w still holds the oldest sample when it is read.
    const float d = std::max(ms * (4.2f + 3.0f * depth * sweep * (resting ? 1.0f : ramp)), 1.0f);
    // Both lines read before the write at the same delay.
    const float dd = std::min(d, max_delay_);
    const int32_t whole = static_cast<int32_t>(dd);
    const float frac = dd - static_cast<float>(whole);
    // The mask wraps negative positions: with w = 0, whole = 53 and 1024 cells the read lands on
    // 971.
    const int32_t at = (w - whole) & mask;
    const int32_t before = (at - 1) & mask;
    left[i] = cl[at] + (cl[before] - cl[at]) * frac;
    right[i] = cr[at] + (cr[before] - cr[at]) * frac;
    cl[w] = l;
    cr[w] = r;
    w = (w + 1) & mask;
  }
  write_ = w;
  envelope_ = envelope, ramp_ = ramp, phase_ = phase;
  resting_ = resting;
  silence_ = silence;
}

}  // namespace mpc
