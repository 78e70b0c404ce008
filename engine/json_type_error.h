#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace nam {

// Throws the JSON library's own type error ("type must be <expected>, but is
// <actual type>") for a value the library would have converted without
// complaint, so such refusals read like the library's. Thread: any.
[[noreturn]] inline void throw_json_type_error(const nlohmann::json& value, const char* expected) {
  throw nlohmann::json::type_error::create(
      302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

// A number from a model document. The library turns true into 1; a boolean is
// refused with its type error instead. Thread: any.
template <typename T>
T json_number(const nlohmann::json& value) {
  if (value.is_boolean()) throw_json_type_error(value, "number");
  return value.get<T>();
}

}  // namespace nam
