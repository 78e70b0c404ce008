#pragma once
#include <sstream>
#include <string>

namespace nam {

// Joins the pieces the way a default output stream writes them ("48000",
// "44100.5"), which is how model messages format their numbers. Thread: any.
template <typename... Parts>
std::string stream_text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace nam
