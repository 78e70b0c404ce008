#pragma once
// The output clipper: straight up to 0.8, then a tanh knee that meets the line with
// slope 1 and approaches 1.0.
#include <cmath>

#include "base/realtime.h"

namespace mpc {

// Thread: any.
inline float soft_clip(float y) TQ_NONBLOCKING {
  const float a = std::fabs(y);
  if (!(a > 0.8f)) return y;
  const float m = 0.8f + 0.2f * std::tanh(5.0f * (a - 0.8f));
  return y < 0.0f ? -m : m;
}

}  // namespace mpc
