#pragma once
// The message of the exception a call throws, for tests of refusals.
#include <exception>
#include <functional>
#include <string>

namespace tq::test {

// "no error" when the call returns normally.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace tq::test
