#pragma once
// The IEEE single-precision quotient in four lanes for 32-bit NEON, which has
// no division: the exact tanh and the LSTM's exact sigmoid need it bit for bit.
#if defined(__ARM_NEON) && !defined(__aarch64__) && defined(__ARM_FEATURE_FMA)
#include <arm_neon.h>

namespace nam {

// a / b for b > 0, as the scalar division rounds it. The reciprocal estimate and
// one Newton step give 1/b to about 16 bits, and one fused correction
// q + (a - q*b)/b brings the quotient within an ulp of a/b. The IEEE quotient is
// then q or its neighbour on the side the residual r = a - q*b points to (r/b
// has the sign of a/b - q): whichever has the smaller residual, as a/b is never
// a midpoint. Residuals are exact in one fused step; their magnitudes compare as
// integers, so subnormal residuals (which NEON compares would flush) still
// order. tanh-exhaustive and sigmoid-exhaustive check it over all 2^32 inputs.
inline float32x4_t exact_divide(float32x4_t a, float32x4_t b) {
  const auto bits = [](float32x4_t v) { return vreinterpretq_s32_f32(v); };
  float32x4_t y = vrecpeq_f32(b);
  y = vmulq_f32(y, vrecpsq_f32(b, y));
  float32x4_t q = vmulq_f32(a, y);
  q = vfmaq_f32(q, vfmsq_f32(a, q, b), y);
  const float32x4_t r = vfmsq_f32(a, q, b);
  // +1 moves the magnitude up, -1 down: up when r has the sign of q.
  const int32x4_t toward = vorrq_s32(vshrq_n_s32(veorq_s32(bits(r), bits(q)), 31), vdupq_n_s32(1));
  const float32x4_t next = vreinterpretq_f32_s32(vaddq_s32(bits(q), toward));
  const float32x4_t r_next = vfmsq_f32(a, next, b);
  return vbslq_f32(vcltq_s32(bits(vabsq_f32(r_next)), bits(vabsq_f32(r))), next, q);
}

}  // namespace nam

#endif
