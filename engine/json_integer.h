#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nam {

// A size or count read from a model document, converted the way the JSON
// library converts a value to an integer (a float is truncated toward zero, true
// is 1), except that a value the integer cannot hold is refused with
// "<what> is out of range" instead of wrapping or meeting an undefined
// conversion. Values that are not numbers or booleans fail with the library's
// type error. Thread: any.
int json_integer(const nlohmann::json& value, const std::string& what);
std::int64_t json_integer64(const nlohmann::json& value, const std::string& what);

}  // namespace nam
