#include "plugin/c_locale_print.h"

#include <locale.h>
#include <cstdarg>
#include <cstdio>

namespace mpc {

int c_locale_snprintf(char* buf, size_t size, const char* format, ...) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // uselocale is per thread, so other threads keep formatting in their own locale.
  const locale_t before = c_locale ? uselocale(c_locale) : static_cast<locale_t>(0);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, size, format, args);
  va_end(args);
  if (before) uselocale(before);
  return n;
}

}  // namespace mpc
