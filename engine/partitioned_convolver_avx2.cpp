// The convolver's spectral multiply-accumulate and direct head in eight AVX
// lanes (x86_64 only; the build compiles this file with -mavx2, without FMA,
// and partitioned_convolver.cpp calls it only when the processor has AVX2).
#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

namespace nam::linear {

namespace {

template <bool kFirst>
int multiply_accumulate_groups(float* ar, float* ai, const float* xr, const float* xi, const float* hr, const float* hi,
                               int n) {
  int b = 0;
  for (; b + 8 <= n; b += 8) {
    const __m256 x_re = _mm256_loadu_ps(xr + b), x_im = _mm256_loadu_ps(xi + b);
    const __m256 h_re = _mm256_loadu_ps(hr + b), h_im = _mm256_loadu_ps(hi + b);
    const __m256 re = _mm256_sub_ps(_mm256_mul_ps(x_re, h_re), _mm256_mul_ps(x_im, h_im));
    const __m256 im = _mm256_add_ps(_mm256_mul_ps(x_re, h_im), _mm256_mul_ps(x_im, h_re));
    _mm256_storeu_ps(ar + b, _mm256_add_ps(kFirst ? _mm256_setzero_ps() : _mm256_loadu_ps(ar + b), re));
    _mm256_storeu_ps(ai + b, _mm256_add_ps(kFirst ? _mm256_setzero_ps() : _mm256_loadu_ps(ai + b), im));
  }
  return b;
}

}  // namespace

// acc += x * h over the whole groups of eight of n bins, each bin rounded as
// acc + (xr * hr - xi * hi) and acc + (xr * hi + xi * hr), the accumulator
// starting from 0.f if `first`; returns how many bins it did.
int multiply_accumulate_avx2(float* ar, float* ai, const float* xr, const float* xi, const float* hr, const float* hi,
                             int n, bool first) noexcept {
  return first ? multiply_accumulate_groups<true>(ar, ai, xr, xi, hr, hi, n)
               : multiply_accumulate_groups<false>(ar, ai, xr, xi, hr, hi, n);
}

// out[j] = fir_dot(taps, x + j, n) for the whole groups of eight of count
// outputs, each lane summing exactly as fir_dot does (eight partial sums over
// the taps k = m (mod 8), combined in its order, then its tail); returns how
// many outputs it did.
int head_outputs_avx2(const float* taps, const float* x, int n, float* out, int count) noexcept {
  const int n8 = n & ~7;
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const float* xj = x + j;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < n8; k += 8) {
      const float* xk = xj + k;
      const float* t = taps + k;
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_broadcast_ss(t), _mm256_loadu_ps(xk)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_broadcast_ss(t + 1), _mm256_loadu_ps(xk + 1)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_broadcast_ss(t + 2), _mm256_loadu_ps(xk + 2)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_broadcast_ss(t + 3), _mm256_loadu_ps(xk + 3)));
      a4 = _mm256_add_ps(a4, _mm256_mul_ps(_mm256_broadcast_ss(t + 4), _mm256_loadu_ps(xk + 4)));
      a5 = _mm256_add_ps(a5, _mm256_mul_ps(_mm256_broadcast_ss(t + 5), _mm256_loadu_ps(xk + 5)));
      a6 = _mm256_add_ps(a6, _mm256_mul_ps(_mm256_broadcast_ss(t + 6), _mm256_loadu_ps(xk + 6)));
      a7 = _mm256_add_ps(a7, _mm256_mul_ps(_mm256_broadcast_ss(t + 7), _mm256_loadu_ps(xk + 7)));
    }
    __m256 tail = _mm256_setzero_ps();
    for (int k = n8; k < n; ++k)
      tail = _mm256_add_ps(tail, _mm256_mul_ps(_mm256_broadcast_ss(taps + k), _mm256_loadu_ps(xj + k)));
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a4), _mm256_add_ps(a1, a5)),
                                     _mm256_add_ps(_mm256_add_ps(a2, a6), _mm256_add_ps(a3, a7)));
    _mm256_storeu_ps(out + j, _mm256_add_ps(sum, tail));
  }
  return j;
}

}  // namespace nam::linear
#endif
