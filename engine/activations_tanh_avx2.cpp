// The eight-lane AVX2 build of tanh_exact's lane algorithm (x86_64 only; the
// build compiles this file with -mavx2, and tanh_exact calls it only when the
// processor has AVX2). Only <cstdint> and the intrinsics are included here, so
// no inline library code is compiled for AVX2 and shared with other files.
#include <cstdint>

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

namespace nam::activations {

namespace {

#include "engine/activations_tanh_avx2_lanes.h"
#include "engine/activations_tanh_kernel.h"

}  // namespace

// Whole groups of eight from data; returns how many elements it did.
std::int64_t tanh_exact_avx2_groups(float* data, std::int64_t count) noexcept {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(data + i, tanh_lanes(_mm256_loadu_ps(data + i)));
  return i;
}

}  // namespace nam::activations

#endif
