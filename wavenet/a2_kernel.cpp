#include "wavenet/a2_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "wavenet/a2_kernel_armv7.h"

#if defined(__aarch64__) || defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// 8-channel layers in AVX2 with FMA on x86 CPUs that have them, chosen at run
// time: the baseline build only assumes SSE2.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TQ_A2_AVX2 1
#define TQ_A2_AVX2_FN __attribute__((target("avx2,fma")))
#define TQ_A2_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#else
#define TQ_A2_AVX2 0
#endif

namespace nam {
namespace a2 {

namespace {

[[noreturn]] __attribute__((noinline, cold)) void throw_bad_kernel_size(int k) {
  throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(k));
}

inline float leaky_relu(float z) { return z < 0.0f ? 0.01f * z : z; }

// ---------------------------------------------------------------- 3 channels

// Four frames of the 3-channel layers as one vector per channel, where the
// compiler leaves the stride-3 loops scalar: 32-bit NEON (GCC vectorises no
// float loop there) and the x86 SSE2 baseline. aarch64 vectorises them itself.
#if defined(__ARM_NEON) && !defined(__aarch64__)
#define TQ_A2_LANES3 1
using F4 = float32x4_t;
inline F4 f4_load(const float* p) { return vld1q_f32(p); }
inline void f4_store(float* p, F4 v) { vst1q_f32(p, v); }
inline F4 f4_splat(float x) { return vdupq_n_f32(x); }
inline F4 f4_add(F4 a, F4 b) { return vaddq_f32(a, b); }
inline F4 f4_mul(F4 a, F4 b) { return vmulq_f32(a, b); }
// The sign bit picks the negative lanes (see vleaky below for why not vcltq_f32).
inline F4 f4_leaky(F4 z) {
  const uint32x4_t neg = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_f32(z), 31));
  return vbslq_f32(neg, vmulq_f32(z, vdupq_n_f32(0.01f)), z);
}
// Frames t..t+3 of an interleaved 3-channel stream, one vector per channel.
inline void load3(const float* p, F4 (&c)[3]) {
  const float32x4x3_t v = vld3q_f32(p);
  c[0] = v.val[0], c[1] = v.val[1], c[2] = v.val[2];
}
inline void store3(float* p, const F4 (&c)[3]) { vst3q_f32(p, float32x4x3_t{{c[0], c[1], c[2]}}); }
#elif defined(__SSE2__)
#define TQ_A2_LANES3 1
using F4 = __m128;
inline F4 f4_load(const float* p) { return _mm_loadu_ps(p); }
inline void f4_store(float* p, F4 v) { _mm_storeu_ps(p, v); }
inline F4 f4_splat(float x) { return _mm_set1_ps(x); }
inline F4 f4_add(F4 a, F4 b) { return _mm_add_ps(a, b); }
inline F4 f4_mul(F4 a, F4 b) { return _mm_mul_ps(a, b); }
inline F4 f4_leaky(F4 z) {
  const F4 neg = _mm_cmplt_ps(z, _mm_setzero_ps());  // false for NaN and -0
  return _mm_or_ps(_mm_and_ps(neg, _mm_mul_ps(z, _mm_set1_ps(0.01f))), _mm_andnot_ps(neg, z));
}
// a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3 <-> a0..a3 | b0..b3 | c0..c3.
inline void load3(const float* p, F4 (&c)[3]) {
  const F4 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4), p2 = _mm_loadu_ps(p + 8);
  c[0] = _mm_shuffle_ps(p0, _mm_shuffle_ps(p1, p2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
  c[1] = _mm_shuffle_ps(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(0, 0, 1, 1)),
                        _mm_shuffle_ps(p1, p2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  c[2] = _mm_shuffle_ps(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(1, 1, 2, 2)), p2, _MM_SHUFFLE(3, 0, 2, 0));
}
inline void store3(float* p, const F4 (&c)[3]) {
  const F4 a = c[0], b = c[1], d = c[2];
  _mm_storeu_ps(p, _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 0, 0)),
                                  _mm_shuffle_ps(d, a, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(p + 4, _mm_shuffle_ps(_mm_shuffle_ps(b, d, _MM_SHUFFLE(1, 1, 1, 1)),
                                      _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(p + 8, _mm_shuffle_ps(_mm_shuffle_ps(d, a, _MM_SHUFFLE(3, 3, 2, 2)),
                                      _mm_shuffle_ps(b, d, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0)));
}
#endif

#if defined(TQ_A2_LANES3)
// w (3 x 3, column-major) times frames v, channel c: (w[c] v0 + w[c+3] v1) + w[c+6] v2.
inline F4 tap3(const F4 (&w)[9], const F4 (&v)[3], int c) {
  return f4_add(f4_add(f4_mul(w[c], v[0]), f4_mul(w[c + 3], v[1])), f4_mul(w[c + 6], v[2]));
}
inline void splat9(const float* w, F4 (&out)[9]) {
  for (int i = 0; i < 9; ++i) out[i] = f4_splat(w[i]);
}
#endif

// z = bias + W_0 h_0 + ... + W_{K-2} h_{K-2}; the last pass adds the newest tap
// and the mixin, activates, feeds the head sum and the residual stream. Where
// the frames run four at a time, z holds each group of four channel-major
// (z + 3t + 4c); the frames left after the groups stay interleaved.
template <int K>
void layer3(A2Layer<3>& L, const float* u, float* x, float* h, float* z, int n, int32_t p) {
  const int32_t S = L.history_size;
  const int32_t mask = S - 1;
  const int32_t d = L.dilation;
  const float* H = L.history.data();
  const float* W = L.conv_weights.data();
  const float* b = L.conv_bias;

  {
    const float* w = W;  // tap 0
    const float* src = H + 3 * ((p - (K - 1) * d) & mask);
    int t = 0;
#if defined(TQ_A2_LANES3)
    F4 wv[9];
    splat9(w, wv);
    const F4 bv[3] = {f4_splat(b[0]), f4_splat(b[1]), f4_splat(b[2])};
    for (; t + 4 <= n; t += 4) {
      F4 v[3];
      load3(src + 3 * t, v);
      for (int c = 0; c < 3; ++c)
        f4_store(z + 3 * t + 4 * c,
                 f4_add(f4_add(f4_add(bv[c], f4_mul(wv[c], v[0])), f4_mul(wv[c + 3], v[1])), f4_mul(wv[c + 6], v[2])));
    }
#endif
    for (; t < n; ++t) {
      const float* v = src + 3 * t;
      float* o = z + 3 * t;
      o[0] = b[0] + w[0] * v[0] + w[3] * v[1] + w[6] * v[2];
      o[1] = b[1] + w[1] * v[0] + w[4] * v[1] + w[7] * v[2];
      o[2] = b[2] + w[2] * v[0] + w[5] * v[1] + w[8] * v[2];
    }
  }
  for (int k = 1; k < K - 1; ++k) {
    const float* w = W + 9 * k;
    const float* src = H + 3 * ((p - (K - 1 - k) * d) & mask);
    int t = 0;
#if defined(TQ_A2_LANES3)
    F4 wv[9];
    splat9(w, wv);
    for (; t + 4 <= n; t += 4) {
      F4 v[3];
      load3(src + 3 * t, v);
      for (int c = 0; c < 3; ++c) {
        float* o = z + 3 * t + 4 * c;
        f4_store(o, f4_add(f4_load(o), tap3(wv, v, c)));
      }
    }
#endif
    for (; t < n; ++t) {
      const float* v = src + 3 * t;
      float* o = z + 3 * t;
      o[0] = o[0] + (w[0] * v[0] + w[3] * v[1] + w[6] * v[2]);
      o[1] = o[1] + (w[1] * v[0] + w[4] * v[1] + w[7] * v[2]);
      o[2] = o[2] + (w[2] * v[0] + w[5] * v[1] + w[8] * v[2]);
    }
  }
  {
    const float* w = W + 9 * (K - 1);
    const float* src = H + 3 * (p & mask);
    const float* m = L.mixin_weights;
    const float* r = L.layer1x1_weights;
    const float* rb = L.layer1x1_bias;
    int t = 0;
#if defined(TQ_A2_LANES3)
    F4 wv[9], rv[9];
    splat9(w, wv);
    splat9(r, rv);
    const F4 mv[3] = {f4_splat(m[0]), f4_splat(m[1]), f4_splat(m[2])};
    const F4 rbv[3] = {f4_splat(rb[0]), f4_splat(rb[1]), f4_splat(rb[2])};
    for (; t + 4 <= n; t += 4) {
      F4 v[3], a[3], hv[3], xv[3];
      load3(src + 3 * t, v);
      const F4 ut = f4_load(u + t);
      for (int c = 0; c < 3; ++c)
        a[c] = f4_leaky(f4_add(f4_add(f4_load(z + 3 * t + 4 * c), tap3(wv, v, c)), f4_mul(mv[c], ut)));
      load3(h + 3 * t, hv);
      for (int c = 0; c < 3; ++c) hv[c] = f4_add(hv[c], a[c]);
      store3(h + 3 * t, hv);
      load3(x + 3 * t, xv);
      for (int c = 0; c < 3; ++c)
        xv[c] = f4_add(
            f4_add(f4_add(f4_add(rbv[c], f4_mul(rv[c], a[0])), f4_mul(rv[c + 3], a[1])), f4_mul(rv[c + 6], a[2])),
            xv[c]);
      store3(x + 3 * t, xv);
    }
#endif
    for (; t < n; ++t) {
      const float* v = src + 3 * t;
      const float* o = z + 3 * t;
      const float ut = u[t];
      const float z0 = o[0] + (w[0] * v[0] + w[3] * v[1] + w[6] * v[2]) + m[0] * ut;
      const float z1 = o[1] + (w[1] * v[0] + w[4] * v[1] + w[7] * v[2]) + m[1] * ut;
      const float z2 = o[2] + (w[2] * v[0] + w[5] * v[1] + w[8] * v[2]) + m[2] * ut;
      const float a0 = leaky_relu(z0), a1 = leaky_relu(z1), a2 = leaky_relu(z2);
      float* ht = h + 3 * t;
      ht[0] += a0;
      ht[1] += a1;
      ht[2] += a2;
      float* xt = x + 3 * t;
      xt[0] = rb[0] + r[0] * a0 + r[3] * a1 + r[6] * a2 + xt[0];
      xt[1] = rb[1] + r[1] * a0 + r[4] * a1 + r[7] * a2 + xt[1];
      xt[2] = rb[2] + r[2] * a0 + r[5] * a1 + r[8] * a2 + xt[2];
    }
  }
}

// ---------------------------------------------------------------- 8 channels

// Four-float vectors for the 8-channel layers: two of them hold one frame.
// madd is a fused multiply-add where the target has one in vector form.
#if defined(__aarch64__) || (defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA))
using V4 = float32x4_t;
inline V4 vload(const float* p) { return vld1q_f32(p); }
inline void vstore(float* p, V4 v) { vst1q_f32(p, v); }
inline V4 vsplat(float x) { return vdupq_n_f32(x); }
inline V4 vadd(V4 a, V4 b) { return vaddq_f32(a, b); }
inline V4 vfma(V4 acc, V4 w, V4 b) { return vfmaq_f32(acc, w, b); }
template <int L>
inline V4 vbcast(const float* p) {
  return vld1q_dup_f32(p + L);
}
#if defined(__aarch64__)
inline V4 vleaky(V4 z) { return vbslq_f32(vcltq_f32(z, vdupq_n_f32(0.0f)), vmulq_f32(z, vdupq_n_f32(0.01f)), z); }
#else
// GCC lowers 32-bit Arm's vcltq_f32 to four scalar compares; the sign bit gives
// the same choice in NEON (-0 scaled by 0.01 is -0, and NaN stays NaN).
inline V4 vleaky(V4 z) {
  const uint32x4_t neg = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_f32(z), 31));
  return vbslq_f32(neg, vmulq_f32(z, vdupq_n_f32(0.01f)), z);
}
#endif
#elif defined(__SSE2__)
using V4 = __m128;
inline V4 vload(const float* p) { return _mm_load_ps(p); }
inline void vstore(float* p, V4 v) { _mm_store_ps(p, v); }
inline V4 vsplat(float x) { return _mm_set1_ps(x); }
inline V4 vadd(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 vfma(V4 acc, V4 w, V4 b) { return _mm_add_ps(acc, _mm_mul_ps(b, w)); }
// Rings and work buffers come from operator new, 16-byte aligned here, and
// frames are 32 bytes: p is always aligned, so one pshufd broadcasts lane L.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "frames must be 16-byte aligned");
template <int L>
inline V4 vbcast(const float* p) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), L * 0x55));
}
inline V4 vleaky(V4 z) {
  const V4 neg = _mm_cmplt_ps(z, _mm_setzero_ps());  // false for NaN and -0
  return _mm_or_ps(_mm_and_ps(neg, _mm_mul_ps(z, _mm_set1_ps(0.01f))), _mm_andnot_ps(neg, z));
}
#else
struct V4 {
  float v[4];
};
inline V4 vload(const float* p) { return V4{{p[0], p[1], p[2], p[3]}}; }
inline void vstore(float* p, V4 a) { std::memcpy(p, a.v, sizeof a.v); }
inline V4 vsplat(float x) { return V4{{x, x, x, x}}; }
inline V4 vadd(V4 a, V4 b) { return V4{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline V4 vfma(V4 acc, V4 w, V4 b) {
  for (int i = 0; i < 4; ++i) acc.v[i] = std::fma(w.v[i], b.v[i], acc.v[i]);
  return acc;
}
template <int L>
inline V4 vbcast(const float* p) {
  return vsplat(p[L]);
}
inline V4 vleaky(V4 z) {
  for (float& e : z.v) e = leaky_relu(e);
  return z;
}
#endif

// dst (8 x n) += W (8 x 8) * src (8 x n) as explicit fused multiply-add chains;
// used for blocks of up to 3 frames.
inline void gemm8_add(const float* W, const float* src, float* dst, int n) {
  for (int t = 0; t < n; ++t) {
    const float* v = src + 8 * t;
    float* o = dst + 8 * t;
    for (int i = 0; i < 8; ++i) {
      float acc = o[i];
      for (int j = 0; j < 8; ++j) acc = std::fma(W[8 * j + i], v[j], acc);
      o[i] = acc;
    }
  }
}

// Short blocks: taps into z from zero, then bias, mixin, activation, head sum,
// x += W a, x += bias, each in its own pass.
template <int K>
void layer8_short(A2Layer<8>& L, const float* u, float* x, float* h, float* z, int n, int32_t p) {
  const int32_t mask = L.history_size - 1;
  const int32_t d = L.dilation;
  const float* H = L.history.data();
  const float* W = L.conv_weights.data();

  std::memset(z, 0, sizeof(float) * 8 * static_cast<size_t>(n));
  for (int k = 0; k < K; ++k) {
    gemm8_add(W + 64 * k, H + 8 * ((p - (K - 1 - k) * d) & mask), z, n);
  }
  const float* b = L.conv_bias;
  for (int t = 0; t < n; ++t) {
    float* o = z + 8 * t;
    for (int i = 0; i < 8; ++i) o[i] += b[i];
  }
  const float* m = L.mixin_weights;
  for (int t = 0; t < n; ++t) {
    float* o = z + 8 * t;
    const float ut = u[t];
    for (int i = 0; i < 8; ++i) o[i] += m[i] * ut;
  }
  for (int e = 0; e < 8 * n; ++e) z[e] = leaky_relu(z[e]);
  for (int e = 0; e < 8 * n; ++e) h[e] += z[e];
  gemm8_add(L.layer1x1_weights, z, x, n);
  const float* rb = L.layer1x1_bias;
  for (int t = 0; t < n; ++t) {
    float* xt = x + 8 * t;
    for (int i = 0; i < 8; ++i) xt[i] += rb[i];
  }
}

// Four inputs of one frame, as the lane-wise multiply-add wants them: a loaded
// vector on aarch64 (fmla by element) and 32-bit NEON (one lane duplicate per
// column: its loads take no offset, so a broadcast load costs an address add
// too), else the address to broadcast from.
#if defined(__aarch64__)
using X4 = float32x4_t;
inline X4 xload(const float* p) { return vld1q_f32(p); }
template <int L>
inline V4 vfma_lane(V4 acc, V4 w, X4 x) {
  return vfmaq_laneq_f32(acc, w, x, L);
}
#elif defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA)
using X4 = float32x4_t;
inline X4 xload(const float* p) { return vld1q_f32(p); }
template <int L>
inline V4 vfma_lane(V4 acc, V4 w, X4 x) {
  const float32x2_t half = L < 2 ? vget_low_f32(x) : vget_high_f32(x);
  return vfmaq_f32(acc, w, vdupq_lane_f32(half, L & 1));
}
#else
using X4 = const float*;
inline X4 xload(const float* p) { return p; }
template <int L>
inline V4 vfma_lane(V4 acc, V4 w, X4 x) {
  return vfma(acc, w, vbcast<L>(x));
}
#endif

// acc[f] += W[:, J + L] * x_f[L] for F frames.
template <int F, int L>
inline void madd_lane(V4 (&acc)[F][2], const float* w, const X4 (&x)[F]) {
  const V4 w0 = vload(w), w1 = vload(w + 4);
  for (int f = 0; f < F; ++f) {
    acc[f][0] = vfma_lane<L>(acc[f][0], w0, x[f]);
    acc[f][1] = vfma_lane<L>(acc[f][1], w1, x[f]);
  }
}

// acc[f] += M * v_f for an 8 x 8 column-major M; v points at frame 0 (16-byte
// aligned), frames 8 floats apart.
template <int F>
inline void madd_matrix(V4 (&acc)[F][2], const float* M, const float* v) {
  for (int J = 0; J < 8; J += 4) {
    X4 x[F];
    for (int f = 0; f < F; ++f) x[f] = xload(v + 8 * f + J);
    madd_lane<F, 0>(acc, M + 8 * (J + 0), x);
    madd_lane<F, 1>(acc, M + 8 * (J + 1), x);
    madd_lane<F, 2>(acc, M + 8 * (J + 2), x);
    madd_lane<F, 3>(acc, M + 8 * (J + 3), x);
  }
}

// F frames starting at t, in registers: bias + taps, mixin, activation, head
// sum, then the residual 1x1 of the activations (kept in z).
template <int K, int F>
inline void frames8(const A2Layer<8>& L, const float* const* src, const float* u, float* x, float* h, float* z, int t) {
  const float* W = L.conv_weights.data();
  V4 acc[F][2];
  const V4 b0 = vload(L.conv_bias), b1 = vload(L.conv_bias + 4);
  for (int f = 0; f < F; ++f) {
    acc[f][0] = b0;
    acc[f][1] = b1;
  }
  for (int k = 0; k < K; ++k) madd_matrix<F>(acc, W + 64 * k, src[k] + 8 * t);
  const V4 m0 = vload(L.mixin_weights), m1 = vload(L.mixin_weights + 4);
  for (int f = 0; f < F; ++f) {
    const V4 uf = vsplat(u[t + f]);
    const V4 a0 = vleaky(vfma(acc[f][0], m0, uf));
    const V4 a1 = vleaky(vfma(acc[f][1], m1, uf));
    float* hf = h + 8 * (t + f);
    vstore(hf, vadd(vload(hf), a0));
    vstore(hf + 4, vadd(vload(hf + 4), a1));
    vstore(z + 8 * (t + f), a0);
    vstore(z + 8 * (t + f) + 4, a1);
  }
  V4 r[F][2];
  for (int f = 0; f < F; ++f) {
    r[f][0] = vload(x + 8 * (t + f));
    r[f][1] = vload(x + 8 * (t + f) + 4);
  }
  madd_matrix<F>(r, L.layer1x1_weights, z + 8 * t);
  const V4 rb0 = vload(L.layer1x1_bias), rb1 = vload(L.layer1x1_bias + 4);
  for (int f = 0; f < F; ++f) {
    vstore(x + 8 * (t + f), vadd(r[f][0], rb0));
    vstore(x + 8 * (t + f) + 4, vadd(r[f][1], rb1));
  }
}

// Blocks of up to 3 frames run as fused multiply-add chains where fma is an
// instruction. Elsewhere (the x86 baseline) std::fma is a library call, about
// twenty times slower than the vector code, which then takes them too.
#if defined(__aarch64__) || defined(__ARM_FEATURE_FMA) || defined(__FMA__)
constexpr bool kShortFmaChains = true;
#else
constexpr bool kShortFmaChains = false;
#endif

// Frames per register group: aarch64 has 32 vector registers, the others 16.
#if defined(__aarch64__)
constexpr int kGroup = 4;
#else
constexpr int kGroup = 2;
#endif

#if TQ_A2_AVX2
// One frame is one 256-bit vector. acc[f] += M * v_f for an 8 x 8 column-major M:
// each column is loaded once for the F frames, each input broadcast from memory.
template <int F>
TQ_A2_AVX2_INLINE void madd8_avx2(__m256 (&acc)[F], const float* M, const float* v) {
  for (int j = 0; j < 8; ++j) {
    const __m256 w = _mm256_loadu_ps(M + 8 * j);
    for (int f = 0; f < F; ++f) acc[f] = _mm256_fmadd_ps(w, _mm256_broadcast_ss(v + 8 * f + j), acc[f]);
  }
}

TQ_A2_AVX2_INLINE __m256 leaky8_avx2(__m256 z) {
  const __m256 neg = _mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_LT_OQ);  // false for NaN and -0
  return _mm256_blendv_ps(z, _mm256_mul_ps(z, _mm256_set1_ps(0.01f)), neg);
}

// As frames8, one vector per frame.
template <int K, int F>
TQ_A2_AVX2_INLINE void frames8_avx2(const A2Layer<8>& L, const float* const* src, const float* u, float* x, float* h,
                                    float* z, int t) {
  const float* W = L.conv_weights.data();
  __m256 acc[F];
  const __m256 b = _mm256_loadu_ps(L.conv_bias);
  for (int f = 0; f < F; ++f) acc[f] = b;
  for (int k = 0; k < K; ++k) madd8_avx2<F>(acc, W + 64 * k, src[k] + 8 * t);
  const __m256 m = _mm256_loadu_ps(L.mixin_weights);
  for (int f = 0; f < F; ++f) {
    const __m256 a = leaky8_avx2(_mm256_fmadd_ps(m, _mm256_broadcast_ss(u + t + f), acc[f]));
    float* hf = h + 8 * (t + f);
    _mm256_storeu_ps(hf, _mm256_add_ps(_mm256_loadu_ps(hf), a));
    _mm256_storeu_ps(z + 8 * (t + f), a);
    acc[f] = _mm256_loadu_ps(x + 8 * (t + f));
  }
  madd8_avx2<F>(acc, L.layer1x1_weights, z + 8 * t);
  const __m256 rb = _mm256_loadu_ps(L.layer1x1_bias);
  for (int f = 0; f < F; ++f) _mm256_storeu_ps(x + 8 * (t + f), _mm256_add_ps(acc[f], rb));
}

// Groups of eight frames keep 8 accumulators, a column and a broadcast in the 16
// vector registers.
template <int K>
TQ_A2_AVX2_FN void layer8_avx2(A2Layer<8>& L, const float* u, float* x, float* h, float* z, int n, int32_t p) {
  const int32_t mask = L.history_size - 1;
  const float* src[K];
  for (int k = 0; k < K; ++k) src[k] = L.history.data() + 8 * ((p - (K - 1 - k) * L.dilation) & mask);
  int t = 0;
  for (; t + 8 <= n; t += 8) frames8_avx2<K, 8>(L, src, u, x, h, z, t);
  if (t + 4 <= n) {
    frames8_avx2<K, 4>(L, src, u, x, h, z, t);
    t += 4;
  }
  for (; t < n; ++t) frames8_avx2<K, 1>(L, src, u, x, h, z, t);
}
#endif

template <int K>
void layer8(A2Layer<8>& L, const float* u, float* x, float* h, float* z, int n, int32_t p, bool avx2_fma) {
#if TQ_A2_AVX2
  if (avx2_fma) return layer8_avx2<K>(L, u, x, h, z, n, p);
#else
  (void)avx2_fma;
#endif
  if (kShortFmaChains && n <= 3) return layer8_short<K>(L, u, x, h, z, n, p);
  const int32_t mask = L.history_size - 1;
  const float* src[K];
  for (int k = 0; k < K; ++k) src[k] = L.history.data() + 8 * ((p - (K - 1 - k) * L.dilation) & mask);
#if defined(TQ_A2_LANES8)
  int t = layer8_groups(L, src, u, x, h, n);
#else
  int t = 0;
#endif
  for (; t + kGroup <= n; t += kGroup) frames8<K, kGroup>(L, src, u, x, h, z, t);
  for (; t < n; ++t) frames8<K, 1>(L, src, u, x, h, z, t);
}

template <int Ch>
void run_layer(A2Layer<Ch>& L, const float* u, float* x, float* h, float* z, int n, int32_t p, bool avx2_fma) {
  if constexpr (Ch == 3) {
    (void)avx2_fma;
    if (L.kernel_size == 6) return layer3<6>(L, u, x, h, z, n, p);
    if (L.kernel_size == 15) return layer3<15>(L, u, x, h, z, n, p);
  } else {
    if (L.kernel_size == 6) return layer8<6>(L, u, x, h, z, n, p, avx2_fma);
    if (L.kernel_size == 15) return layer8<15>(L, u, x, h, z, n, p, avx2_fma);
  }
  throw_bad_kernel_size(L.kernel_size);
}

// One head output before the scale: bias + the 16 taps over all channels.
// Eight channels accumulate lane-wise (two vectors), then sum across lanes.
template <int Ch>
float head_frame(const float* w, float bias, const float* G, int32_t mask, int32_t pos) {
  if constexpr (Ch == 8) {
    V4 a0 = vsplat(0.0f), a1 = vsplat(0.0f);
    for (int k = 0; k < kA2HeadTaps; ++k) {
      const float* g = G + 8 * ((pos - 15 + k) & mask);
      a0 = vfma(a0, vload(w + 8 * k), vload(g));
      a1 = vfma(a1, vload(w + 8 * k + 4), vload(g + 4));
    }
    alignas(16) float lanes[4];
    vstore(lanes, vadd(a0, a1));
    return bias + ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
  } else {
    float acc = bias;
    for (int k = 0; k < kA2HeadTaps; ++k) {
      const float* g = G + Ch * ((pos - 15 + k) & mask);
      const float* wk = w + Ch * k;
      for (int j = 0; j < Ch; ++j) acc = acc + wk[j] * g[j];
    }
    return acc;
  }
}

template <int Ch>
void copy_frames(float* dst, const float* src, int32_t frames) TQ_NONBLOCKING {
#if defined(TQ_A2_LANES8)
  if constexpr (Ch == 8) return copy_frames8(dst, src, frames);
#endif
  std::memcpy(dst, src, sizeof(float) * Ch * static_cast<size_t>(frames));
}

// Appends n frames (Ch floats each) to a history ring with its mirror tail and
// advances write_pos. 1 <= n <= block_size.
template <int Ch>
void append_frames(float* history, int32_t history_size, int32_t block_size, int32_t& write_pos, const float* frames,
                   int n) TQ_NONBLOCKING {
  const int32_t S = history_size;
  const int32_t B = block_size;
  const int32_t p = write_pos;
  const int32_t m = std::min<int32_t>(n, S - p);
  copy_frames<Ch>(history + static_cast<size_t>(Ch) * p, frames, m);
  if (p < B) copy_frames<Ch>(history + static_cast<size_t>(Ch) * (S + p), frames, std::min<int32_t>(m, B - p));
  if (n > m) {
    copy_frames<Ch>(history, frames + static_cast<size_t>(Ch) * m, n - m);
    copy_frames<Ch>(history + static_cast<size_t>(Ch) * S, frames + static_cast<size_t>(Ch) * m, n - m);
  }
  write_pos = (p + n) & (S - 1);
}

}  // namespace

template <int Ch>
void prepare_weights(A2State<Ch>& m) {
#if defined(TQ_A2_LANES8)
  if constexpr (Ch == 8) {
    for (A2Layer<8>& L : m.layers) set_lane_weights(L);
    set_head_lane_weights(m);
  }
#else
  (void)m;
#endif
}

template <int Ch>
void process_block(A2State<Ch>& m, const double* input, double* output, int n) TQ_NONBLOCKING {
  float* u = m.condition.data();
  float* x = m.layer_input.data();
  float* h = m.head_sum.data();
  float* z = m.conv_out.data();

  for (int t = 0; t < n; ++t) {
    u[t] = static_cast<float>(input[t]);
    for (int i = 0; i < Ch; ++i) x[Ch * t + i] = m.rechannel_weights[i] * u[t];
  }
  std::memset(h, 0, sizeof(float) * Ch * static_cast<size_t>(n));

  for (A2Layer<Ch>& L : m.layers) {
    const int32_t p = L.write_pos;
    append_frames<Ch>(L.history.data(), L.history_size, m.block_size, L.write_pos, x, n);
    run_layer<Ch>(L, u, x, h, z, n, p, m.avx2_fma);
  }

#if defined(TQ_A2_LANES8)
  // The 8-channel layers left whole groups of four frames channel-major.
  if constexpr (Ch == 8) frames_from_groups(h, n);
#endif
  const int32_t p = m.write_pos;
  append_frames<Ch>(m.history.data(), m.history_size, m.block_size, m.write_pos, h, n);
  const float* G = m.history.data();
  int t = 0;
#if defined(TQ_A2_LANES8)
  if constexpr (Ch == 8) t = head8_groups(m, p, output, n);
#endif
  for (; t < n; ++t) {
    const float y = m.head_scale * head_frame<Ch>(m.head_weights, m.head_bias, G, m.history_mask, p + t);
    output[t] = static_cast<double>(y);
  }
}

template void prepare_weights<3>(A2State<3>&);
template void prepare_weights<8>(A2State<8>&);
template void process_block<3>(A2State<3>&, const double*, double*, int) TQ_NONBLOCKING;
template void process_block<8>(A2State<8>&, const double*, double*, int) TQ_NONBLOCKING;

}  // namespace a2
}  // namespace nam
