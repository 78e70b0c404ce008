#pragma once
// The error of the model-file checks (missing file, unreadable file, bad JSON,
// missing keys).
#include <stdexcept>

namespace nam {

class NamFileValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nam
