// The eight-lane AVX2 lane helpers of tanh_exact's lane algorithm
// (activations_tanh_kernel.h). No include guard: a file compiled with -mavx2
// includes it, then the kernel, inside its own anonymous namespace, so the
// LSTM's AVX2 step can run the same lanes inline. Needs <immintrin.h>.

using VF = __m256;
using VI = __m256i;
using VM = __m256;  // all-ones or all-zeros lanes
#define TQ_SPLAT(value)                                                                                     \
  ([]() -> VF {                                                                                             \
    alignas(32) static constexpr float lanes[8] = {value, value, value, value, value, value, value, value}; \
    return _mm256_load_ps(lanes);                                                                           \
  }())
inline VF add(VF a, VF b) { return _mm256_add_ps(a, b); }
inline VF sub(VF a, VF b) { return _mm256_sub_ps(a, b); }
inline VF mul(VF a, VF b) { return _mm256_mul_ps(a, b); }
inline VF div(VF a, VF b) { return _mm256_div_ps(a, b); }
inline VF abs_f(VF v) { return _mm256_andnot_ps(TQ_SPLAT(-0.0f), v); }
// min(v, limit); a NaN v stays NaN (minps answers its second operand then).
inline VF clamp_above(VF v, VF limit) { return _mm256_min_ps(limit, v); }
// The magnitude of m with the sign of s.
inline VF copy_sign(VF m, VF s) {
  const VF sign = TQ_SPLAT(-0.0f);
  return _mm256_or_ps(_mm256_andnot_ps(sign, m), _mm256_and_ps(sign, s));
}
// glibc for x86_64 fuses nothing: plain products and sums, rounded as written.
inline VF mul_add(VF a, VF b, VF c) { return add(mul(a, b), c); }
inline VF mul_sub(VF a, VF b, VF c) { return sub(mul(a, b), c); }
inline VF sub_mul(VF c, VF a, VF b) { return sub(c, mul(a, b)); }
inline VI as_i(VF v) { return _mm256_castps_si256(v); }
inline VF as_f(VI v) { return _mm256_castsi256_ps(v); }
// Ordered float compares (false for NaN).
inline VM lt_f(VF a, VF b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline VM gt_f(VF a, VF b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline VM eq_f(VF a, VF b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
inline VI add_i(VI a, VI b) { return _mm256_add_epi32(a, b); }
inline VI sub_i(VI a, VI b) { return _mm256_sub_epi32(a, b); }
inline VI shl23(VI a) { return _mm256_slli_epi32(a, 23); }
// Masks are all-ones or all-zeros per lane, so the sign-bit blend selects whole lanes.
inline VF sel(VM mask, VF a, VF b) { return _mm256_blendv_ps(b, a, mask); }
inline VI to_int(VF v) { return _mm256_cvttps_epi32(v); }
inline VF to_float(VI v) { return _mm256_cvtepi32_ps(v); }
