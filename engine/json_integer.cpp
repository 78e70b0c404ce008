#include "engine/json_integer.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace nam {

int json_integer(const nlohmann::json& value, const std::string& what) {
  if (value.is_boolean() || value.is_number_float()) throw std::runtime_error(what + " must be an integer");
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      throw std::runtime_error(what + " is out of range");
    }
    return static_cast<int>(value.get<std::uint64_t>());
  }
  const std::int64_t v = value.get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw std::runtime_error(what + " is out of range");
  }
  return static_cast<int>(v);
}

}  // namespace nam
