#include "engine/activations_tanh.h"

#include <cmath>
#include <cstring>

#include "engine/cpu_features.h"
#include "engine/neon_exact_divide.h"

// Lane helpers for SSE2 and NEON around the shared lane algorithm
// (activations_tanh_kernel.h), the dispatch between the paths, and the tanhf tail.
// The build has -ffp-contract=off, so nothing is fused unless written so.
#if defined(__SSE2__)
#include <emmintrin.h>
#define TQ_TANH_SSE2 1
#if defined(__x86_64__) && defined(TQ_TANH_HAVE_AVX2_FILE)
#define TQ_TANH_AVX2 1
#endif
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define TQ_TANH_NEON 1
#if defined(__aarch64__)
#define TQ_TANH_NEON_DIV 1
#endif
#endif

namespace nam::activations {

#if defined(TQ_TANH_AVX2)
std::int64_t tanh_exact_avx2_groups(float* data, std::int64_t count) noexcept;  // activations_tanh_avx2.cpp
#endif

namespace {

#if defined(TQ_TANH_SSE2)

using VF = __m128;
using VI = __m128i;
using VM = __m128;  // all-ones or all-zeros lanes
// Constants come from 16-byte tables, so they stay memory operands instead of
// being rebuilt from a scalar inside the loop.
#define TQ_SPLAT(value)                                                         \
  ([]() -> VF {                                                                 \
    alignas(16) static constexpr float lanes[4] = {value, value, value, value}; \
    return _mm_load_ps(lanes);                                                  \
  }())
inline VF load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, VF v) { _mm_storeu_ps(p, v); }
inline VF add(VF a, VF b) { return _mm_add_ps(a, b); }
inline VF sub(VF a, VF b) { return _mm_sub_ps(a, b); }
inline VF mul(VF a, VF b) { return _mm_mul_ps(a, b); }
inline VF div(VF a, VF b) { return _mm_div_ps(a, b); }
inline VF abs_f(VF v) { return _mm_andnot_ps(TQ_SPLAT(-0.0f), v); }
// min(v, limit); a NaN v stays NaN (minps answers its second operand then).
inline VF clamp_above(VF v, VF limit) { return _mm_min_ps(limit, v); }
// The magnitude of m with the sign of s.
inline VF copy_sign(VF m, VF s) {
  const VF sign = TQ_SPLAT(-0.0f);
  return _mm_or_ps(_mm_andnot_ps(sign, m), _mm_and_ps(sign, s));
}
inline VI as_i(VF v) { return _mm_castps_si128(v); }
inline VF as_f(VI v) { return _mm_castsi128_ps(v); }
// Ordered float compares (false for NaN).
inline VM lt_f(VF a, VF b) { return _mm_cmplt_ps(a, b); }
inline VM gt_f(VF a, VF b) { return _mm_cmpgt_ps(a, b); }
inline VM eq_f(VF a, VF b) { return _mm_cmpeq_ps(a, b); }
inline VI add_i(VI a, VI b) { return _mm_add_epi32(a, b); }
inline VI sub_i(VI a, VI b) { return _mm_sub_epi32(a, b); }
inline VI shl23(VI a) { return _mm_slli_epi32(a, 23); }
// mask ? a : b
inline VF sel(VM mask, VF a, VF b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
// C float-to-int conversion (truncation) and int-to-float conversion.
inline VI to_int(VF v) { return _mm_cvttps_epi32(v); }
inline VF to_float(VI v) { return _mm_cvtepi32_ps(v); }

#elif defined(TQ_TANH_NEON)

using VF = float32x4_t;
using VI = int32x4_t;
using VM = uint32x4_t;  // all-ones or all-zeros lanes
#define TQ_SPLAT(value) vdupq_n_f32(value)
inline VF load(const float* p) { return vld1q_f32(p); }
inline void store(float* p, VF v) { vst1q_f32(p, v); }
inline VF add(VF a, VF b) { return vaddq_f32(a, b); }
inline VF sub(VF a, VF b) { return vsubq_f32(a, b); }
inline VF mul(VF a, VF b) { return vmulq_f32(a, b); }
// The sign bit cleared, as an integer operation (NEON's float ones flush subnormals).
inline VF abs_f(VF v) { return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x80000000u))); }
// min(v, limit); NaN stays NaN.
inline VF clamp_above(VF v, VF limit) { return vminq_f32(v, limit); }
// The magnitude of m with the sign of s.
inline VF copy_sign(VF m, VF s) { return vbslq_f32(vdupq_n_u32(0x80000000u), s, m); }
#if defined(TQ_TANH_NEON_DIV)
inline VF div(VF a, VF b) { return vdivq_f32(a, b); }
#elif defined(__ARM_FEATURE_FMA)
// armv7 NEON has no division (b is positive in every use here).
inline VF div(VF a, VF b) { return nam::exact_divide(a, b); }
#else
// Without NEON's fused multiply-add the four quotients come from the VFP unit,
// which divides in IEEE single precision like the scalar code.
inline VF div(VF a, VF b) {
  float x[4], y[4];
  vst1q_f32(x, a);
  vst1q_f32(y, b);
  for (int i = 0; i < 4; ++i) x[i] = x[i] / y[i];
  return vld1q_f32(x);
}
#endif
inline VI as_i(VF v) { return vreinterpretq_s32_f32(v); }
inline VF as_f(VI v) { return vreinterpretq_f32_s32(v); }
// Float compares, all-ones where true. GCC makes armv7's vcltq_f32 and friends
// scalar code, so lt_f, which the kernel uses for a >= 0 and normal b, compares
// magnitudes (false for NaN; a subnormal a counts as 0, still below b). gt_f
// and eq_f compare the bit patterns as signed integers: against a b >= 0 that
// orders a as the float compare does, except that NaN counts as above b and -0
// as below +0; the kernel uses them for integer-valued a only.
inline VM lt_f(VF a, VF b) { return vcaltq_f32(a, b); }
inline VM gt_f(VF a, VF b) { return vcgtq_s32(as_i(a), as_i(b)); }
inline VM eq_f(VF a, VF b) { return vceqq_s32(as_i(a), as_i(b)); }
inline VI add_i(VI a, VI b) { return vaddq_s32(a, b); }
inline VI sub_i(VI a, VI b) { return vsubq_s32(a, b); }
inline VI shl23(VI a) { return vshlq_n_s32(a, 23); }
inline VF sel(VM mask, VF a, VF b) { return vbslq_f32(mask, a, b); }
inline VI to_int(VF v) { return vcvtq_s32_f32(v); }
inline VF to_float(VI v) { return vcvtq_f32_s32(v); }

#endif

// glibc for aarch64 is compiled with GCC's default -ffp-contract=fast, so its
// expm1f rounds a*b+c once where GCC fused it: the polynomial, t, 6 - x*t,
// x*(e-c) - c, x*e - hxs and the k = -1 result (hi = x - t*ln2_hi too, exact
// either way); the k estimate and lo = t*ln2_lo are plain products. The clone
// fuses the same places there; elsewhere these are the plain multiply and add,
// rounded twice as written.
#if defined(TQ_TANH_NEON_DIV)
inline VF mul_add(VF a, VF b, VF c) { return vfmaq_f32(c, a, b); }             // a*b + c
inline VF mul_sub(VF a, VF b, VF c) { return vfmaq_f32(vnegq_f32(c), a, b); }  // a*b - c
inline VF sub_mul(VF c, VF a, VF b) { return vfmsq_f32(c, a, b); }             // c - a*b
#elif defined(TQ_TANH_NEON)
// armv7's vmla/vmls round the product before the sum, as the plain operations do.
inline VF mul_add(VF a, VF b, VF c) { return vmlaq_f32(c, a, b); }
inline VF mul_sub(VF a, VF b, VF c) { return sub(mul(a, b), c); }
inline VF sub_mul(VF c, VF a, VF b) { return vmlsq_f32(c, a, b); }
#elif defined(TQ_TANH_SSE2)
inline VF mul_add(VF a, VF b, VF c) { return add(mul(a, b), c); }
inline VF mul_sub(VF a, VF b, VF c) { return sub(mul(a, b), c); }
inline VF sub_mul(VF c, VF a, VF b) { return sub(c, mul(a, b)); }
#endif

#if defined(TQ_TANH_SSE2) || defined(TQ_TANH_NEON)

#include "engine/activations_tanh_kernel.h"

#define TQ_TANH_VECTOR 1
#endif

#if defined(TQ_TANH_VECTOR)
// Groups of four; returns how many elements it did.
std::int64_t tanh_exact_128(float* data, std::int64_t count) noexcept {
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) store(data + i, tanh_lanes(load(data + i)));
  return i;
}
#endif

#if defined(TQ_TANH_AVX2)
// Decided once while the library loads, before any audio thread can run.
const bool kHasAvx2 = cpu_has_avx2();
#endif

}  // namespace

bool tanh_path_available(TanhPath path) noexcept {
  switch (path) {
    case TanhPath::Libm:
      return true;
    case TanhPath::Vector128:
#if defined(TQ_TANH_VECTOR)
      return true;
#else
      return false;
#endif
    case TanhPath::Vector256:
#if defined(TQ_TANH_AVX2)
      return kHasAvx2;
#else
      return false;
#endif
  }
  return false;
}

void tanh_exact_on(TanhPath path, float* data, std::int64_t count) noexcept {
  std::int64_t i = 0;
  if (count <= 0) return;
#if defined(TQ_TANH_AVX2)
  if (path == TanhPath::Vector256 && kHasAvx2) i = tanh_exact_avx2_groups(data, count);
#endif
#if defined(TQ_TANH_VECTOR)
  if (path != TanhPath::Libm) i += tanh_exact_128(data + i, count - i);
#endif
  for (; i < count; ++i) data[i] = tanhf(data[i]);
}

void tanh_exact(float* data, std::int64_t count) noexcept {
#if defined(TQ_TANH_AVX2)
  // Whole groups of eight (the LSTM's hidden sizes, the WaveNet's blocks) go
  // straight to the eight lanes: short spans are called once per frame.
  if (kHasAvx2 && count > 0 && count % 8 == 0) {
    tanh_exact_avx2_groups(data, count);
    return;
  }
#endif
  tanh_exact_on(TanhPath::Vector256, data, count);
}

}  // namespace nam::activations
