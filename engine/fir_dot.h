#pragma once
#include <cstdint>

#include "base/realtime.h"

#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace nam::linear {

// Single-precision dot product of n taps with n samples, used by every direct
// FIR in the engine. Eight independent accumulators let the compiler keep two
// SIMD registers busy; the summation order depends only on n, never on the
// pointers' alignment, so a result does not change with where a block landed in
// a history. Any thread.
inline float fir_dot(const float* taps, const float* samples, int64_t n) TQ_NONBLOCKING {
#if defined(__ARM_NEON) && !defined(__aarch64__)
  // GCC leaves float loops scalar on 32-bit Arm (NEON flushes denormals); the
  // same eight accumulators as two NEON registers, combined in the same order.
  float32x4_t lo = vdupq_n_f32(0.f), hi = vdupq_n_f32(0.f);
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    lo = vaddq_f32(lo, vmulq_f32(vld1q_f32(taps + k), vld1q_f32(samples + k)));
    hi = vaddq_f32(hi, vmulq_f32(vld1q_f32(taps + k + 4), vld1q_f32(samples + k + 4)));
  }
  const float32x4_t s = vaddq_f32(lo, hi);
  float tail = 0.f;
  for (; k < n; ++k) tail += taps[k] * samples[k];
  return ((vgetq_lane_f32(s, 0) + vgetq_lane_f32(s, 1)) + (vgetq_lane_f32(s, 2) + vgetq_lane_f32(s, 3))) + tail;
#else
  float a0 = 0.f, a1 = 0.f, a2 = 0.f, a3 = 0.f, a4 = 0.f, a5 = 0.f, a6 = 0.f, a7 = 0.f;
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    a0 += taps[k] * samples[k];
    a1 += taps[k + 1] * samples[k + 1];
    a2 += taps[k + 2] * samples[k + 2];
    a3 += taps[k + 3] * samples[k + 3];
    a4 += taps[k + 4] * samples[k + 4];
    a5 += taps[k + 5] * samples[k + 5];
    a6 += taps[k + 6] * samples[k + 6];
    a7 += taps[k + 7] * samples[k + 7];
  }
  float tail = 0.f;
  for (; k < n; ++k) tail += taps[k] * samples[k];
  return (((a0 + a4) + (a1 + a5)) + ((a2 + a6) + (a3 + a7))) + tail;
#endif
}

}  // namespace nam::linear
