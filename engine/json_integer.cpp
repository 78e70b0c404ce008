/*
 * Converts a JSON value to int or a 64-bit integer through one template that branches on the
 * stored kind, so the range test runs before the narrowing cast.
 */
#include "engine/json_integer.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace nam {

namespace {

template <typename T>
T to_integer(const nlohmann::json& value, const std::string& what) {
  using limits = std::numeric_limits<T>;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // The library's is_number_integer is also true for unsigned values, so this test comes first;
  // otherwise 2^63 would be read as a negative int64.
  if (value.is_number_unsigned()) {
    const std::uint64_t u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(limits::max())) throw std::runtime_error(what + " is out of range");
    return static_cast<T>(u);
  }
  if (value.is_number_integer()) {
    const std::int64_t i = value.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(limits::min()) || i > static_cast<std::int64_t>(limits::max()))
      throw std::runtime_error(what + " is out of range");
    return static_cast<T>(i);
  }
  if (value.is_number_float()) {
    // [-2^d, 2^d) is exactly what T holds after truncation; NaN fails too.
    const double bound = std::ldexp(1.0, limits::digits);
    // For int the bound is 2147483648: 2147483647.9 truncates to 2147483647 and passes,
    // 2147483648.0 is refused.
    const double t = std::trunc(value.get<double>());
    if (!(t >= -bound && t < bound)) throw std::runtime_error(what + " is out of range");
    return static_cast<T>(t);
  }
  return value.get<T>();  // the library's type error
}

}  // namespace

int json_integer(const nlohmann::json& value, const std::string& what) { return to_integer<int>(value, what); }

std::int64_t json_integer64(const nlohmann::json& value, const std::string& what) {
  return to_integer<std::int64_t>(value, what);
}

}  // namespace nam
