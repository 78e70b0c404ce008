#pragma once
// printf-style formatting of numbers as the C locale writes them (a point before
// the decimals, no grouping), whatever locale the host process runs in.
#include <cstddef>

namespace mpc {

// snprintf(buf, size, format, ...) in the C locale: the same text, length and
// truncation. Only the calling thread's locale changes, and only during the
// call. Any thread (not the audio thread: printf may allocate).
int c_locale_snprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace mpc
