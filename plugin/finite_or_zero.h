#pragma once
// finite_or_zero: a NaN or infinite sample becomes silence, so that one bad sample
// cannot latch the filters and delay lines behind it for good.
#include <cstdint>
#include <cstring>

#include "base/realtime.h"

namespace mpc {

// x, or 0 when x is NaN or infinite. The test reads the exponent bits, so that no
// floating-point flag lets the compiler assume it away. Thread: any.
inline float finite_or_zero(float x) TQ_NONBLOCKING {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : x;
}

}  // namespace mpc
