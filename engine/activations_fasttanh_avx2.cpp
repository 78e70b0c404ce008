// Fasttanh's eight-lane AVX2 + FMA groups (x86_64 only; the build compiles this
// file with -mavx2 -mfma, and ActivationFastTanh calls it only when the
// processor has both). The x86-64 baseline has no fused multiply-add
// instruction, so the scalar formula there calls the library's fmaf five times
// per element; these lanes fuse in the same places. Only <cstdint> and the
// intrinsics are included, so no inline library code is built for AVX2.
#include <cstdint>

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace nam::activations {

// Whole groups of eight from data; returns how many elements it did.
std::int64_t fast_tanh_fma_groups(float* data, std::int64_t count) noexcept {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 x = _mm256_loadu_ps(data + i);
    const __m256 a = _mm256_andnot_ps(sign, x);
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 p = _mm256_fmadd_ps(a, _mm256_set1_ps(0.82122666f), _mm256_set1_ps(0.89322984f));
    const __m256 q = _mm256_fmadd_ps(a, _mm256_set1_ps(2.4555075f), _mm256_set1_ps(2.4555075f));
    const __m256 numerator = _mm256_mul_ps(x, _mm256_fmadd_ps(p, x2, q));
    const __m256 r = _mm256_fmadd_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.8146427f)), a, x);
    const __m256 denominator = _mm256_fmadd_ps(_mm256_add_ps(x2, _mm256_set1_ps(2.4450665f)), _mm256_andnot_ps(sign, r),
                                               _mm256_set1_ps(2.4450665f));
    _mm256_storeu_ps(data + i, _mm256_div_ps(numerator, denominator));
  }
  return i;
}

}  // namespace nam::activations

#endif
