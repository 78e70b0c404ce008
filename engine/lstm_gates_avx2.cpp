// The AVX2 + FMA groups of the LSTM gate maths (x86_64 only; the build compiles
// this file with -mavx2 -mfma, and lstm_gates.cpp calls it only when the
// processor has both). Only constexpr data, the intrinsics and the exact tanh's
// lanes are included, so no inline library code is compiled for AVX2 and shared
// with other files.
#include <cstdint>

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include "engine/expf_table.h"

namespace nam::lstm {

namespace {

// The exact tanh's eight lanes, inline here: the step's two tanh spans are a
// group or two each, where a call's set-up costs as much as the lanes.
namespace tanh_avx2 {
#include "engine/activations_tanh_avx2_lanes.h"
#include "engine/activations_tanh_kernel.h"
}  // namespace tanh_avx2

// expf of four floats, as the C library's FMA build computes it: the k
// estimate and the reduced argument are fused with the shift, and so are the
// polynomial's three multiply-adds.
inline __m128 expf4(__m128 x) {
  using namespace nam::expf_table;
  const __m256d xd = _mm256_cvtps_pd(x);
  const __m256d inv_ln2n = _mm256_set1_pd(kInvLn2N);
  const __m256d shift = _mm256_set1_pd(kShift);
  const __m256d kd_shifted = _mm256_fmadd_pd(inv_ln2n, xd, shift);
  const __m256i ki = _mm256_castpd_si256(kd_shifted);
  const __m256d kd = _mm256_sub_pd(kd_shifted, shift);
  const __m256d r = _mm256_fmsub_pd(inv_ln2n, xd, kd);
  const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
  __m256i t = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kTable), index, 8);
  t = _mm256_add_epi64(t, _mm256_slli_epi64(ki, 47));
  const __m256d z = _mm256_fmadd_pd(_mm256_set1_pd(kC0), r, _mm256_set1_pd(kC1));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(kC2), r, _mm256_set1_pd(1.0));
  y = _mm256_fmadd_pd(z, r2, y);
  y = _mm256_mul_pd(y, _mm256_castsi256_pd(t));
  return _mm256_cvtpd_ps(y);
}

// Whether any lane of -x is outside expf's common path.
inline bool any_special(__m256 x) {
  const __m256i top_limit = _mm256_set1_epi32(static_cast<int>(nam::expf_table::kSpecialTop) - 1);
  const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(x), 20), _mm256_set1_epi32(0x7ff));
  return !_mm256_testz_si256(_mm256_cmpgt_epi32(top, top_limit), _mm256_set1_epi32(-1));
}

// 1 / (expf(x) + 1) of eight lanes already negated, all on expf's common path.
inline __m256 sigmoid8_negated(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 e = _mm256_set_m128(expf4(_mm256_extractf128_ps(x, 1)), expf4(_mm256_castps256_ps128(x)));
  return _mm256_div_ps(one, _mm256_add_ps(e, one));
}

}  // namespace

// Groups of eight from data until the end or a group with an element outside
// expf's common path, then a last partial group through masked loads (its unused
// lanes are zeros, on the common path); returns how many elements it did.
int sigmoid_exact_avx2_groups(float* data, int count) noexcept {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 minus_zero = _mm256_set1_ps(-0.0f);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256 x = _mm256_xor_ps(_mm256_loadu_ps(data + k), minus_zero);
    if (any_special(x)) return k;
    _mm256_storeu_ps(data + k, sigmoid8_negated(x));
  }
  const int rest = count - k;
  if (rest <= 0) return k;
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 x = _mm256_xor_ps(_mm256_maskload_ps(data + k, mask), minus_zero);
  if (any_special(x)) return k;
  const __m128 low = expf4(_mm256_castps256_ps128(x));
  // Four or fewer left (a small gate's column): the upper half is not evaluated.
  const __m256 e = rest > 4 ? _mm256_set_m128(expf4(_mm256_extractf128_ps(x, 1)), low) : _mm256_castps128_ps256(low);
  _mm256_maskstore_ps(data + k, mask, _mm256_div_ps(one, _mm256_add_ps(e, one)));
  return count;
}

// Groups of eight of cell = f * cell + i * g, the first sum fused, the new cell
// also written to copy; returns how many elements it did.
int cell_update_fma_groups(const float* i, const float* f, const float* g, float* cell, float* copy,
                           int count) noexcept {
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256 ig = _mm256_mul_ps(_mm256_loadu_ps(i + k), _mm256_loadu_ps(g + k));
    const __m256 c = _mm256_fmadd_ps(_mm256_loadu_ps(f + k), _mm256_loadu_ps(cell + k), ig);
    _mm256_storeu_ps(cell + k, c);
    _mm256_storeu_ps(copy + k, c);
  }
  return k;
}

// Groups of eight of data = o * data; returns how many elements it did.
int scale_groups(const float* o, float* data, int count) noexcept {
  int k = 0;
  for (; k + 8 <= count; k += 8)
    _mm256_storeu_ps(data + k, _mm256_mul_ps(_mm256_loadu_ps(o + k), _mm256_loadu_ps(data + k)));
  return k;
}

// cell_step for h a multiple of 8 with every sigmoid input on expf's common
// path, in one pass each: returns false, touching nothing, where an input is not.
bool cell_step_avx2(float* gates, float* cell, float* hidden, int h) noexcept {
  const __m256 minus_zero = _mm256_set1_ps(-0.0f);
  const int n = 3 * h;
  for (int k = 0; k < n; k += 8)
    if (any_special(_mm256_xor_ps(_mm256_loadu_ps(gates + k), minus_zero))) return false;
  for (int k = 0; k < n; k += 8)
    _mm256_storeu_ps(gates + k, sigmoid8_negated(_mm256_xor_ps(_mm256_loadu_ps(gates + k), minus_zero)));
  const float* i = gates;
  const float* f = gates + h;
  const float* o = gates + 2 * h;
  float* g = gates + 3 * h;
  for (int k = 0; k < h; k += 8) _mm256_storeu_ps(g + k, tanh_avx2::tanh_lanes(_mm256_loadu_ps(g + k)));
  for (int k = 0; k < h; k += 8) {
    const __m256 ig = _mm256_mul_ps(_mm256_loadu_ps(i + k), _mm256_loadu_ps(g + k));
    const __m256 c = _mm256_fmadd_ps(_mm256_loadu_ps(f + k), _mm256_loadu_ps(cell + k), ig);
    _mm256_storeu_ps(cell + k, c);
    _mm256_storeu_ps(hidden + k, c);
  }
  for (int k = 0; k < h; k += 8)
    _mm256_storeu_ps(hidden + k,
                     _mm256_mul_ps(_mm256_loadu_ps(o + k), tanh_avx2::tanh_lanes(_mm256_loadu_ps(hidden + k))));
  return true;
}

namespace {

// Rows i .. i + 8G of matvec_bias_avx2, G vectors of accumulators in registers.
template <int G>
inline void matvec_rows(const float* w, int rows, int cols, const float* x, const float* bias, float* out, int i) {
  __m256 acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
  const float* col = w + i;
  for (int j = 0; j < cols; ++j, col += rows) {
    const __m256 xj = _mm256_set1_ps(x[j]);
    for (int g = 0; g < G; ++g) acc[g] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(col + 8 * g), xj), acc[g]);
  }
  for (int g = 0; g < G; ++g)
    _mm256_storeu_ps(out + i + 8 * g, _mm256_add_ps(acc[g], _mm256_loadu_ps(bias + i + 8 * g)));
}

}  // namespace

// out = bias + w * x for a column-major rows x cols w, rows a multiple of 8: per
// row, the products summed from zero in column order, each product and sum
// rounded, then added to the bias, as Eigen's matrix-vector product does with SSE.
// Eight accumulators and the broadcast fit the sixteen registers.
void matvec_bias_avx2(const float* w, int rows, int cols, const float* x, const float* bias, float* out) noexcept {
  int i = 0;
  for (; i + 64 <= rows; i += 64) matvec_rows<8>(w, rows, cols, x, bias, out, i);
  for (; i + 32 <= rows; i += 32) matvec_rows<4>(w, rows, cols, x, bias, out, i);
  for (; i < rows; i += 8) matvec_rows<1>(w, rows, cols, x, bias, out, i);
}

}  // namespace nam::lstm

#endif
