#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace nam {

// A size or count read from a model document. nlohmann converts 8.7 to 8 and
// true to 1 without complaint and wraps large numbers, so only JSON integers
// within 32 bits are taken. Errors read "<what> must be an integer" and
// "<what> is out of range"; a non-number fails with the library's type error.
// Thread: any.
int json_integer(const nlohmann::json& value, const std::string& what);

}  // namespace nam
