#pragma once
// Small functions the effect stages share: the rational tanh, the one-pole
// coefficient, the LFO shapes and the flush of values too small to matter.
#include <algorithm>
#include <cmath>

#include "base/realtime.h"
#include "plugin/effects/lfo_phase.h"

namespace mpc {

// Rational tanh approximation, exactly +/-1 beyond |x| = 4.97. Thread: any.
inline float pade_tanh(float x) TQ_NONBLOCKING {
  if (x > 4.97f) return 1.0f;
  if (x < -4.97f) return -1.0f;
  const float x2 = x * x;
  return x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2))) /
         (135135.0f + x2 * (62370.0f + x2 * (3150.0f + 28.0f * x2)));
}

// Coefficient of a one-pole low-pass at fc: s += k * (x - s). Thread: any.
inline float one_pole_coef(float fc, float fs) TQ_NONBLOCKING {
  return 1.0f - std::exp(-2.0f * 3.14159265358979f * fc / fs);
}

// Falling ramp from 1 to -1 over one cycle of the phase p. Thread: any.
inline float tri(float p) TQ_NONBLOCKING { return 1.0f - 2.0f * wrap_phase(p); }

// Parabolic approximation of a sine cycle for t in [-1, 1]. Thread: any.
inline float parabolic_sine(float t) TQ_NONBLOCKING { return 4.0f * t * (1.0f - std::fabs(t)); }

// v limited to [0, 1]. Thread: any.
inline float clamp01(float v) TQ_NONBLOCKING { return std::min(std::max(v, 0.0f), 1.0f); }

// Values below 1e-15 stored as 0, so feedback tails end instead of going subnormal.
inline float flush(float v) TQ_NONBLOCKING { return std::fabs(v) < 1e-15f ? 0.0f : v; }

// Advances a phase in cycles and keeps it in [0, 1). Thread: any.
inline float advance_phase(float phase, float increment) TQ_NONBLOCKING { return wrap_phase(phase + increment); }

}  // namespace mpc
