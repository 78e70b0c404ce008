#pragma once
#include <cstdint>

#include "engine/realtime.h"

namespace nam::linear {

// Single-precision dot product of n taps with n samples, used by every direct
// FIR in the engine. Eight independent accumulators let the compiler keep two
// SIMD registers busy; the summation order depends only on n, never on the
// pointers' alignment, so a result does not change with where a block landed in
// a history. Any thread.
inline float fir_dot(const float* taps, const float* samples, int64_t n) TQ_NONBLOCKING {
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
}

}  // namespace nam::linear
