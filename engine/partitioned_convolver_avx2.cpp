// The convolver's spectral multiply-accumulate in eight AVX lanes (x86_64 only;
// the build compiles this file with -mavx2, without FMA, and
// partitioned_convolver.cpp calls it only when the processor has AVX2).
#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

namespace nam::linear {

// acc += x * h over the whole groups of eight of n bins, each bin rounded as
// acc + (xr * hr - xi * hi) and acc + (xr * hi + xi * hr); returns how many bins
// it did.
int multiply_accumulate_avx2(float* ar, float* ai, const float* xr, const float* xi, const float* hr,
                             const float* hi, int n) noexcept {
  int b = 0;
  for (; b + 8 <= n; b += 8) {
    const __m256 x_re = _mm256_loadu_ps(xr + b), x_im = _mm256_loadu_ps(xi + b);
    const __m256 h_re = _mm256_loadu_ps(hr + b), h_im = _mm256_loadu_ps(hi + b);
    const __m256 re = _mm256_sub_ps(_mm256_mul_ps(x_re, h_re), _mm256_mul_ps(x_im, h_im));
    const __m256 im = _mm256_add_ps(_mm256_mul_ps(x_re, h_im), _mm256_mul_ps(x_im, h_re));
    _mm256_storeu_ps(ar + b, _mm256_add_ps(_mm256_loadu_ps(ar + b), re));
    _mm256_storeu_ps(ai + b, _mm256_add_ps(_mm256_loadu_ps(ai + b), im));
  }
  return b;
}

}  // namespace nam::linear
#endif
