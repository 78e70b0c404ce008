// Eight-row AVX builds of the WaveNet layer's dilated convolution and residual
// 1x1 (x86_64 only;
// the build compiles this file with -mavx2, and the layer picks them only when
// the processor has AVX2). Per row they add the same products in the same
// order as the SSE code, each product and sum rounded, so the bits are equal.
// Only <cstddef>, <cstdint> and the intrinsics are included: no inline library
// code is compiled for AVX2 and shared with other files.
#include <cstddef>
#include <cstdint>

#include "wavenet/layer_kernel_signature.h"

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

namespace nam::wavenet {

namespace {

// z(:, t) = bias + sum over taps and input channels of W_k(:, i) h_k(i, t)
//          + sum over condition rows of M(:, j) cond(j, t), RT rows in RT / 8
// registers.
template <int RT, int CT>
void conv_mixin(const float* history, std::int64_t first_col, int taps, std::int64_t dilation, const float* w,
                const float* bias, const float* mixin, int cond_rows, const float* cond, std::ptrdiff_t cond_stride,
                float* z, int n) noexcept TQ_NONBLOCKING {
  constexpr int R = RT / 8;
  const std::int64_t last = taps - 1;
  for (int t = 0; t < n; ++t) {
    __m256 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm256_loadu_ps(bias + 8 * r);
    for (int k = 0; k < taps; ++k) {
      const float* h = history + (first_col + t + (k - last) * dilation) * CT;
      const float* wk = w + static_cast<std::size_t>(k) * CT * RT;
      for (int i = 0; i < CT; ++i) {
        const __m256 hi = _mm256_broadcast_ss(h + i);
        const float* wi = wk + static_cast<std::size_t>(i) * RT;
        for (int r = 0; r < R; ++r) acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(_mm256_loadu_ps(wi + 8 * r), hi));
      }
    }
    const float* c = cond + static_cast<std::ptrdiff_t>(t) * cond_stride;
    for (int j = 0; j < cond_rows; ++j) {
      const __m256 cj = _mm256_broadcast_ss(c + j);
      const float* mj = mixin + static_cast<std::size_t>(j) * RT;
      for (int r = 0; r < R; ++r) acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(_mm256_loadu_ps(mj + 8 * r), cj));
    }
    float* out = z + static_cast<std::ptrdiff_t>(t) * RT;
    for (int r = 0; r < R; ++r) _mm256_storeu_ps(out + 8 * r, acc[r]);
  }
}

// out(:, t) = x(:, t) + (bias + sum over j of W(:, j) a(j, t)), CT rows; with
// a head sum (`inputs` rows per frame), head(:, t) += a(:, t).
template <int CT>
void residual(const float* a, std::ptrdiff_t a_stride, int inputs, const float* w, const float* bias, const float* x,
              std::ptrdiff_t x_stride, float* out, float* head, int n) noexcept TQ_NONBLOCKING {
  constexpr int R = CT / 8;
  for (int t = 0; t < n; ++t) {
    __m256 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm256_loadu_ps(bias + 8 * r);
    const float* at = a + static_cast<std::ptrdiff_t>(t) * a_stride;
    for (int j = 0; j < inputs; ++j) {
      const __m256 aj = _mm256_broadcast_ss(at + j);
      const float* wj = w + static_cast<std::size_t>(j) * CT;
      for (int r = 0; r < R; ++r) acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(_mm256_loadu_ps(wj + 8 * r), aj));
    }
    const float* xt = x + static_cast<std::ptrdiff_t>(t) * x_stride;
    float* o = out + static_cast<std::ptrdiff_t>(t) * CT;
    for (int r = 0; r < R; ++r) _mm256_storeu_ps(o + 8 * r, _mm256_add_ps(_mm256_loadu_ps(xt + 8 * r), acc[r]));
    if (head) {
      float* ht = head + static_cast<std::ptrdiff_t>(t) * inputs;
      int j = 0;
      for (; j + 8 <= inputs; j += 8)
        _mm256_storeu_ps(ht + j, _mm256_add_ps(_mm256_loadu_ps(ht + j), _mm256_loadu_ps(at + j)));
      for (; j < inputs; ++j) ht[j] += at[j];
    }
  }
}

}  // namespace

#define TQ_RESIDUAL_AVX2(CT)                                               \
  TQ_LAYER_RESIDUAL_KERNEL(residual_avx2_##CT) {                           \
    residual<CT>(a, a_stride, inputs, w, bias, x, x_stride, out, head, n); \
  }
TQ_RESIDUAL_AVX2(8)
TQ_RESIDUAL_AVX2(16)
TQ_RESIDUAL_AVX2(24)
TQ_RESIDUAL_AVX2(32)
#undef TQ_RESIDUAL_AVX2

// The layer's kernel signature; rows and the runtime channel count are the
// template's.
#define TQ_CONV_AVX2(RT, CT)                                                                                    \
  TQ_LAYER_CONV_KERNEL(conv_mixin_avx2_##RT##_##CT) {                                                           \
    conv_mixin<RT, CT>(history, first_col, taps, dilation, w, bias, mixin, cond_rows, cond, cond_stride, z, n); \
  }
TQ_CONV_AVX2(8, 8)
TQ_CONV_AVX2(16, 8)
TQ_CONV_AVX2(16, 16)
TQ_CONV_AVX2(32, 16)
#undef TQ_CONV_AVX2

}  // namespace nam::wavenet

#endif
