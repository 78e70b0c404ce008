#pragma once
// Phase wrapping for the LFOs of the modulation and space sections without
// floor(), which costs a libm-style sequence on baseline x86_64 and armv7.
#include <cmath>

#include "base/realtime.h"

namespace mpc {

// p - floor(p), bit for bit, with the common cases (p in [-1, 2)) done by one
// subtraction or addition. Thread: any.
inline float wrap_phase(float p) TQ_NONBLOCKING {
  if (p >= 0.0f && p < 1.0f) return p;
  if (p >= 1.0f && p < 2.0f) return p - 1.0f;
  if (p >= -1.0f && p < 0.0f) return p + 1.0f;
  return p - std::floor(p);
}

}  // namespace mpc
