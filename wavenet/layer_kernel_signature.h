#pragma once
// The signatures of the WaveNet layer's per-instruction-set kernels, so the
// layer's declarations and each kernel file's definitions cannot drift apart.
// Only <cstddef>, <cstdint> and base/ are included: the AVX2 file must not
// compile inline library code for AVX2 that other files would share.
#include <cstddef>
#include <cstdint>

#include "base/realtime.h"

// z(:, t) = bias + taps over the history + mixin * cond, for n frames from
// first_col; the unnamed ints are the rows and channels the name fixes.
#define TQ_LAYER_CONV_KERNEL(name)                                                                                   \
  void name(int, const float* history, std::int64_t first_col, int, int taps, std::int64_t dilation, const float* w, \
            const float* bias, const float* mixin, int cond_rows, const float* cond, std::ptrdiff_t cond_stride,     \
            float* z, int n) noexcept TQ_NONBLOCKING

// out = x + W a + bias for n frames, and head += a where head is not null; the
// unnamed int is the row count the name fixes.
#define TQ_LAYER_RESIDUAL_KERNEL(name)                                                                   \
  void name(int, const float* a, std::ptrdiff_t a_stride, int inputs, const float* w, const float* bias, \
            const float* x, std::ptrdiff_t x_stride, float* out, float* head, int n) noexcept TQ_NONBLOCKING
