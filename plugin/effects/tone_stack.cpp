/*
 * Turns three knob positions into biquad coefficients and runs samples through the resulting
 * sections in series. The design helpers work out raw coefficients, and one shared step scales
 * them so that the sections need no a0 of their own. A redesign replaces coefficients but not
 * filter states, so a knob can move in the middle of a signal without cutting off the filters'
 * tails.
 */
#include "plugin/effects/tone_stack.h"

#include <cmath>

namespace mpc {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kSqrt2 = 1.41421356f;

// Cookbook gain term: knob 5 is flat, 0 and 10 are -12 and +12 dB.
float shelf_a(float knob) TQ_NONBLOCKING { return std::pow(10.0f, ((knob - 5.0f) * 2.4f) / 40.0f); }

void set(Biquad& q, float b0, float b1, float b2, float a0, float a1, float a2) TQ_NONBLOCKING {
  q.b0 = b0 / a0;
  q.b1 = b1 / a0;
  q.b2 = b2 / a0;
  q.a1 = a1 / a0;
  q.a2 = a2 / a0;
}

void low_shelf(Biquad& q, float knob, float f0, float fs) TQ_NONBLOCKING {
  const float A = shelf_a(knob);
  const float w0 = 2.0f * kPi * f0 / fs;
  const float c = std::cos(w0);
  // sin(w0) / (2Q) with Q = 0.707, the steepest shelf slope that does not overshoot.
  const float alpha = std::sin(w0) / 2.0f * kSqrt2;
  const float k = 2.0f * std::sqrt(A) * alpha;
  set(q, A * ((A + 1.0f) - (A - 1.0f) * c + k), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
      A * ((A + 1.0f) - (A - 1.0f) * c - k), (A + 1.0f) + (A - 1.0f) * c + k, -2.0f * ((A - 1.0f) + (A + 1.0f) * c),
      (A + 1.0f) + (A - 1.0f) * c - k);
}

void high_shelf(Biquad& q, float knob, float f0, float fs) TQ_NONBLOCKING {
  const float A = shelf_a(knob);
  const float w0 = 2.0f * kPi * f0 / fs;
  const float c = std::cos(w0);
  const float alpha = std::sin(w0) / 2.0f * kSqrt2;
  const float k = 2.0f * std::sqrt(A) * alpha;
  set(q, A * ((A + 1.0f) + (A - 1.0f) * c + k), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
      A * ((A + 1.0f) + (A - 1.0f) * c - k), (A + 1.0f) - (A - 1.0f) * c + k, 2.0f * ((A - 1.0f) - (A + 1.0f) * c),
      (A + 1.0f) - (A - 1.0f) * c - k);
}

// A multiplies alpha above and divides it below, so the gain at f0 is A * A: knob 10 gives A =
// 1.995 and a gain of 3.98, which is +12 dB. The divisor 1.6 is 2Q, for a Q of 0.8.
void peak(Biquad& q, float knob, float f0, float fs) TQ_NONBLOCKING {
  const float A = shelf_a(knob);
  const float w0 = 2.0f * kPi * f0 / fs;
  const float c = std::cos(w0);
  const float alpha = std::sin(w0) / 1.6f;
  set(q, 1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A);
}

}  // namespace

void ToneStack::reset() TQ_NONBLOCKING {
  low_.s1 = low_.s2 = 0.0f;
  peak_.s1 = peak_.s2 = 0.0f;
  high_.s1 = high_.s2 = 0.0f;
  // Lies outside the 0..10 knob range, so the next update cannot match it and return early.
  bass_ = middle_ = treble_ = kUnset;
}

void ToneStack::update(float bass, float middle, float treble, float fs) TQ_NONBLOCKING {
  // A rate that arrives with unchanged knobs is stored here but reaches the coefficients only at
  // the next redesign.
  if (std::isfinite(fs) && fs > 0.0f) fs_ = fs;
  if (bass == bass_ && middle == middle_ && treble == treble_) return;
  bass_ = bass;
  middle_ = middle;
  treble_ = treble;
  low_shelf(low_, bass, 140.0f, fs_);
  peak(peak_, middle, 650.0f, fs_);
  high_shelf(high_, treble, 3200.0f, fs_);
}

void ToneStack::process(float* x, int32_t n) TQ_NONBLOCKING {
  // Local sections: the stores to x would otherwise make every state reload.
  Biquad low = low_, mid = peak_, high = high_;
  for (int32_t i = 0; i < n; ++i) x[i] = high.process(mid.process(low.process(x[i])));
  low_ = low;
  peak_ = mid;
  high_ = high;
}

}  // namespace mpc
