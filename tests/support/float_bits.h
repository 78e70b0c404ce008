#pragma once
// A float's bit pattern, for checks that must hold bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tq::test {

inline float from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline std::uint32_t to_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Equal bit for bit, or both NaN.
inline bool same_bits(float got, float want) {
  return (std::isnan(got) && std::isnan(want)) || to_bits(got) == to_bits(want);
}

}  // namespace tq::test
