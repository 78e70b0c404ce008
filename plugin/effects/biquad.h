#pragma once
// Biquad: one second-order section in transposed direct form II, coefficients
// already divided by a0.
#include "base/realtime.h"

namespace mpc {

struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float s1 = 0.0f, s2 = 0.0f;

  // One sample through the section. Thread: audio.
  float process(float x) TQ_NONBLOCKING {
    const float y = b0 * x + s1;
    s1 = s2 + b1 * x - a1 * y;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace mpc
