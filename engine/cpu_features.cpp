#include "engine/cpu_features.h"

namespace nam {

#if defined(__x86_64__) && defined(__GNUC__)
// __builtin_cpu_init makes the answer valid even from a static initialiser that
// runs before the compiler runtime's own.
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

bool cpu_has_avx2_fma() { return cpu_has_avx2() && __builtin_cpu_supports("fma") != 0; }
#else
bool cpu_has_avx2() { return false; }

bool cpu_has_avx2_fma() { return false; }
#endif

}  // namespace nam
