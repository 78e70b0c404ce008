#pragma once
// UTF-8 checks for names taken from the file system, which may hold any bytes.
#include <cstddef>
#include <string>

namespace mpc {

// Length of the UTF-8 character starting at s[i] (i < s.size()), or 0 when the bytes
// there do not form a valid, shortest-form character. Thread: any.
size_t utf8_char_length(const std::string& s, size_t i);

// The replacement character U+FFFD in UTF-8, shown for each invalid byte.
constexpr const char* kUtf8Replacement = "\xEF\xBF\xBD";

}  // namespace mpc
