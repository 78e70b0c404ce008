// NEON builds of the WaveNet layer's dilated convolution and residual 1x1 for
// both Arm targets. They run several frames at once so that each weight
// column is loaded once for all of them, each frame's rows in its own
// accumulators: per row the same products and sums in the same order as the
// plain loops, each product and sum rounded, so the results are equal.
// aarch64 multiplies by lane and adds separately (a fused multiply-add would
// round once); armv7's vmla rounds the product before the sum, as the separate
// operations do.
#include <cstddef>
#include <cstdint>

#include "wavenet/layer_kernel_signature.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace nam::wavenet {

namespace {

// Frames per pass: as many as keep the accumulators, the frames' inputs and a
// weight vector in the register file (aarch64 32 q registers, armv7 16).
constexpr int frames_for(int rows) {
#if defined(__aarch64__)
  constexpr int budget = 16, most = 8;
#else
  constexpr int budget = 8, most = 4;
#endif
  const int f = budget / (rows / 4);
  return f < 1 ? 1 : f > most ? most : f;
}

// acc + w * v[L].
template <int L>
inline float32x4_t mla_lane(float32x4_t acc, float32x4_t w, float32x4_t v) {
#if defined(__aarch64__)
  return vaddq_f32(acc, vmulq_laneq_f32(w, v, L));
#else
  return vmlaq_lane_f32(acc, w, L < 2 ? vget_low_f32(v) : vget_high_f32(v), L & 1);
#endif
}

// The next two weight vectors, moving p past them.
inline void load_pair(const float*& p, float32x4_t& a, float32x4_t& b) {
#if defined(__aarch64__)
  a = vld1q_f32(p);  // one ldp with the next
  b = vld1q_f32(p + 4);
  p += 8;
#else
  // One four-register vld1 with write-back: from intrinsics GCC loads one q
  // register at a time and computes each address with a separate add.
  float32x4x2_t r;
  asm("vld1.32 %h0, [%1]!" : "=w"(r), "+r"(p) : "m"(*reinterpret_cast<const float(*)[8]>(p)));
  a = r.val[0];
  b = r.val[1];
#endif
}

#if !defined(__aarch64__)
// armv7: the next four weight vectors in one vldm with write-back.
inline float32x4x4_t load_quad(const float*& p) {
  float32x4x4_t r;
  asm("vldmia %1!, %h0" : "=w"(r), "+r"(p) : "m"(*reinterpret_cast<const float(*)[16]>(p)));
  return r;
}
#endif

// acc[f][r] += column(r) * v[f][L] for F frames of RT rows; the column is
// loaded once, moving `column` past it.
template <int L, int RT, int F>
inline void mla_column(float32x4_t (&acc)[F][RT / 4], const float*& column, const float32x4_t (&v)[F]) {
  constexpr int R = RT / 4;
  int r = 0;
#if !defined(__aarch64__)
#pragma GCC unroll 2
  for (; r + 3 < R; r += 4) {
    const float32x4x4_t w = load_quad(column);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) acc[f][r + q] = mla_lane<L>(acc[f][r + q], w.val[q], v[f]);
  }
#endif
#pragma GCC unroll 4
  for (; r + 1 < R; r += 2) {
    float32x4_t w0, w1;
    load_pair(column, w0, w1);
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) acc[f][r] = mla_lane<L>(acc[f][r], w0, v[f]);
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) acc[f][r + 1] = mla_lane<L>(acc[f][r + 1], w1, v[f]);
  }
  if (r < R) {
    const float32x4_t w = vld1q_f32(column);
    column += 4;
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) acc[f][r] = mla_lane<L>(acc[f][r], w, v[f]);
  }
}

// Every frame's R row vectors start from the bias.
template <int F, int R>
inline void start_from_bias(float32x4_t (&acc)[F][R], const float* bias) noexcept {
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    const float32x4_t b = vld1q_f32(bias + 4 * r);
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) acc[f][r] = b;
  }
}

// Frames t .. t + F - 1 of z(:, t) = bias + sum over taps and input channels of
// W_k(:, i) h_k(i, t) + sum over condition rows of M(:, j) cond(j, t).
template <int RT, int CT, int F>
inline void conv_frames(const float* history, std::int64_t col, int taps, std::int64_t dilation, const float* w,
                        const float* bias, const float* mixin, int cond_rows, const float* cond,
                        std::ptrdiff_t cond_stride, float* z) noexcept {
  constexpr int R = RT / 4;
  float32x4_t acc[F][R];
  start_from_bias<F, R>(acc, bias);
  // The first tap's frames, then one dilation further per tap: no 64-bit
  // column arithmetic in the loop (armv7 is short of registers).
  const float* h = history + (col - static_cast<std::int64_t>(taps - 1) * dilation) * CT;
  const std::ptrdiff_t tap_step = static_cast<std::ptrdiff_t>(dilation * CT);
  const float* wk = w;  // walks the taps' columns in order
  for (int k = 0; k < taps; ++k, h += tap_step) {
    for (int i = 0; i < CT; i += 4) {
      float32x4_t hv[F];
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) hv[f] = vld1q_f32(h + f * CT + i);
      mla_column<0, RT, F>(acc, wk, hv);
      mla_column<1, RT, F>(acc, wk, hv);
      mla_column<2, RT, F>(acc, wk, hv);
      mla_column<3, RT, F>(acc, wk, hv);
    }
  }
  const float* mj = mixin;
  for (int j = 0; j < cond_rows; ++j) {
    float32x4_t cv[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) cv[f] = vld1q_dup_f32(cond + f * cond_stride + j);
    mla_column<0, RT, F>(acc, mj, cv);
  }
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) vst1q_f32(z + f * RT + 4 * r, acc[f][r]);
}

template <int RT, int CT>
void conv_mixin(const float* history, std::int64_t first_col, int taps, std::int64_t dilation, const float* w,
                const float* bias, const float* mixin, int cond_rows, const float* cond, std::ptrdiff_t cond_stride,
                float* z, int n) noexcept {
  constexpr int F = frames_for(RT);
  int t = 0;
  for (; t + F <= n; t += F)
    conv_frames<RT, CT, F>(history, first_col + t, taps, dilation, w, bias, mixin, cond_rows, cond + t * cond_stride,
                           cond_stride, z + static_cast<std::ptrdiff_t>(t) * RT);
  for (; t < n; ++t)
    conv_frames<RT, CT, 1>(history, first_col + t, taps, dilation, w, bias, mixin, cond_rows, cond + t * cond_stride,
                           cond_stride, z + static_cast<std::ptrdiff_t>(t) * RT);
}

// Frames t .. t + F - 1 of out(:, t) = x(:, t) + (bias + sum over j of
// W(:, j) a(j, t)), CT rows; with kHead also head(:, t) += a(:, t) (`inputs`
// rows per frame) from the same loads.
template <int CT, int F, bool kHead>
inline void residual_frames(const float* a, std::ptrdiff_t a_stride, int inputs, const float* w, const float* bias,
                            const float* x, std::ptrdiff_t x_stride, float* out, float* head) noexcept {
  constexpr int R = CT / 4;
  float32x4_t acc[F][R];
  start_from_bias<F, R>(acc, bias);
  const float* wj = w;
  int j = 0;
  for (; j + 4 <= inputs; j += 4) {
    float32x4_t av[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) av[f] = vld1q_f32(a + f * a_stride + j);
    if constexpr (kHead) {
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) {
        float* h = head + f * inputs + j;
        vst1q_f32(h, vaddq_f32(vld1q_f32(h), av[f]));
      }
    }
    mla_column<0, CT, F>(acc, wj, av);
    mla_column<1, CT, F>(acc, wj, av);
    mla_column<2, CT, F>(acc, wj, av);
    mla_column<3, CT, F>(acc, wj, av);
  }
  for (; j < inputs; ++j) {
    float32x4_t av[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) av[f] = vld1q_dup_f32(a + f * a_stride + j);
    if constexpr (kHead) {
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) head[f * inputs + j] += a[f * a_stride + j];
    }
    mla_column<0, CT, F>(acc, wj, av);
  }
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
      vst1q_f32(out + f * CT + 4 * r, vaddq_f32(vld1q_f32(x + f * x_stride + 4 * r), acc[f][r]));
}

template <int CT, bool kHead>
void residual(const float* a, std::ptrdiff_t a_stride, int inputs, const float* w, const float* bias, const float* x,
              std::ptrdiff_t x_stride, float* out, float* head, int n) noexcept {
  constexpr int F = frames_for(CT);
  int t = 0;
  for (; t + F <= n; t += F)
    residual_frames<CT, F, kHead>(a + t * a_stride, a_stride, inputs, w, bias, x + t * x_stride, x_stride,
                                  out + static_cast<std::ptrdiff_t>(t) * CT, kHead ? head + t * inputs : nullptr);
  for (; t < n; ++t)
    residual_frames<CT, 1, kHead>(a + t * a_stride, a_stride, inputs, w, bias, x + t * x_stride, x_stride,
                                  out + static_cast<std::ptrdiff_t>(t) * CT, kHead ? head + t * inputs : nullptr);
}

}  // namespace

#define TQ_CONV_NEON(RT, CT)                                                                                    \
  TQ_LAYER_CONV_KERNEL(conv_mixin_neon_##RT##_##CT) {                                                           \
    conv_mixin<RT, CT>(history, first_col, taps, dilation, w, bias, mixin, cond_rows, cond, cond_stride, z, n); \
  }
TQ_CONV_NEON(8, 8)
TQ_CONV_NEON(16, 8)
TQ_CONV_NEON(16, 16)
TQ_CONV_NEON(32, 16)
#undef TQ_CONV_NEON

#define TQ_RESIDUAL_NEON(CT)                                                        \
  TQ_LAYER_RESIDUAL_KERNEL(residual_neon_##CT) {                                    \
    if (head)                                                                       \
      residual<CT, true>(a, a_stride, inputs, w, bias, x, x_stride, out, head, n);  \
    else                                                                            \
      residual<CT, false>(a, a_stride, inputs, w, bias, x, x_stride, out, head, n); \
  }
TQ_RESIDUAL_NEON(4)
TQ_RESIDUAL_NEON(8)
TQ_RESIDUAL_NEON(12)
TQ_RESIDUAL_NEON(16)
TQ_RESIDUAL_NEON(24)
TQ_RESIDUAL_NEON(32)
#undef TQ_RESIDUAL_NEON

}  // namespace nam::wavenet

#endif
