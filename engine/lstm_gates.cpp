#include "engine/lstm_gates.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/activations_tanh.h"
#include "engine/cpu_features.h"
#include "engine/expf_table.h"

// The build has -ffp-contract=off, so nothing is fused unless written so.
#if defined(__x86_64__) && defined(TQ_LSTM_HAVE_AVX2_FILE)
#define TQ_GATES_AVX2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define TQ_GATES_NEON 1
#elif defined(__arm__) && defined(__ARM_FP) && (__ARM_FP & 8)
#define TQ_GATES_VFP 1
#endif
// Eigen's NEON products fuse each multiply-add where the target has fma.
#if defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA)
#include <arm_neon.h>
#define TQ_GATES_NEON_FMA 1
#endif

namespace nam::lstm {

#if defined(TQ_GATES_AVX2)
int sigmoid_exact_avx2_groups(float* data, int count) noexcept;  // lstm_gates_avx2.cpp
int cell_update_fma_groups(const float* i, const float* f, const float* g, float* cell, float* copy,
                           int count) noexcept;                     // same
int scale_groups(const float* o, float* data, int count) noexcept;  // same
void matvec_bias_avx2(const float* w, int rows, int cols, const float* x, const float* bias,
                      float* out) noexcept;                                     // same
bool cell_step_avx2(float* gates, float* cell, float* hidden, int h) noexcept;  // same
#endif
#if defined(TQ_GATES_VFP) && defined(TQ_GATES_NEON_FMA)
int sigmoid_armv7_groups(float* data, int count) noexcept;  // lstm_gates_armv7.cpp
#endif

namespace {

float sigmoid_libm(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

#if defined(TQ_GATES_AVX2)
// Decided once while the library loads, before any audio thread can run. The C
// library picks its FMA build of expf on the same condition.
const bool kHasAvx2Fma = cpu_has_avx2_fma();
#endif

#if defined(TQ_GATES_NEON)
// expf of two floats, as the C library for aarch64 computes it: k rounded half
// away from zero by instruction, the polynomial's multiply-adds fused (its
// default -ffp-contract=fast).
inline float32x2_t expf2(float32x2_t x) {
  using namespace nam::expf_table;
  const float64x2_t z = vmulq_f64(vcvt_f64_f32(x), vdupq_n_f64(kInvLn2N));
  const float64x2_t kd = vrndaq_f64(z);
  const int64x2_t ki = vcvtaq_s64_f64(z);
  const float64x2_t r = vsubq_f64(z, kd);
  const int64x2_t index = vandq_s64(ki, vdupq_n_s64(31));
  uint64x2_t t = vdupq_n_u64(kTable[vgetq_lane_s64(index, 0)]);
  t = vsetq_lane_u64(kTable[vgetq_lane_s64(index, 1)], t, 1);
  t = vaddq_u64(t, vshlq_n_u64(vreinterpretq_u64_s64(ki), 47));
  const float64x2_t p = vfmaq_f64(vdupq_n_f64(kC1), vdupq_n_f64(kC0), r);
  const float64x2_t r2 = vmulq_f64(r, r);
  float64x2_t y = vfmaq_f64(vdupq_n_f64(1.0), vdupq_n_f64(kC2), r);
  y = vfmaq_f64(y, p, r2);
  return vcvt_f32_f64(vmulq_f64(y, vreinterpretq_f64_u64(t)));
}

// Whether any element of data[0, count) is off expf's common path once negated.
bool any_special(const float* data, int count) noexcept {
  uint32x4_t any = vdupq_n_u32(0);
  for (int k = 0; k + 4 <= count; k += 4) {
    const uint32x4_t top = vandq_u32(vshrq_n_u32(vreinterpretq_u32_f32(vld1q_f32(data + k)), 20), vdupq_n_u32(0x7ff));
    any = vorrq_u32(any, vcgeq_u32(top, vdupq_n_u32(nam::expf_table::kSpecialTop)));
  }
  return vmaxvq_u32(any) != 0;
}

// Groups of four; returns how many elements it did. A group with an element off
// expf's common path goes to expf; the plain loop, without that call, runs when
// no group has one (the common case), so its constants stay in registers.
int sigmoid_neon_groups(float* data, int count) noexcept {
  const float32x4_t one = vdupq_n_f32(1.0f);
  int k = 0;
  if (!any_special(data, count)) {
    for (; k + 4 <= count; k += 4) {
      const float32x4_t x = vnegq_f32(vld1q_f32(data + k));
      const float32x4_t e = vcombine_f32(expf2(vget_low_f32(x)), expf2(vget_high_f32(x)));
      vst1q_f32(data + k, vdivq_f32(one, vaddq_f32(e, one)));
    }
    return k;
  }
  for (; k + 4 <= count; k += 4) {
    const float32x4_t x = vnegq_f32(vld1q_f32(data + k));
    const uint32x4_t top = vandq_u32(vshrq_n_u32(vreinterpretq_u32_f32(x), 20), vdupq_n_u32(0x7ff));
    if (vmaxvq_u32(vcgeq_u32(top, vdupq_n_u32(nam::expf_table::kSpecialTop))) != 0) {
      for (int j = 0; j < 4; ++j) data[k + j] = sigmoid_libm(data[k + j]);
      continue;
    }
    const float32x4_t e = vcombine_f32(expf2(vget_low_f32(x)), expf2(vget_high_f32(x)));
    vst1q_f32(data + k, vdivq_f32(one, vaddq_f32(e, one)));
  }
  return k;
}
#endif

#if defined(TQ_GATES_VFP)
std::uint32_t expf_top(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 20) & 0x7ff;
}

// expf on its common path (expf_top(x) below kSpecialTop), as the C library for
// armv7 computes it: k by the shift trick, every product and sum rounded.
inline float expf_common(float x) {
  using namespace nam::expf_table;
  const double z = kInvLn2N * static_cast<double>(x);
  const double kd_shifted = z + kShift;
  std::uint64_t ki;
  std::memcpy(&ki, &kd_shifted, sizeof ki);
  const double kd = kd_shifted - kShift;
  const double r = z - kd;
  const std::uint64_t t = kTable[ki % 32] + (ki << 47);
  double s;
  std::memcpy(&s, &t, sizeof s);
  const double p = kC0 * r + kC1;
  const double r2 = r * r;
  double y = kC2 * r + 1.0;
  y = p * r2 + y;
  return static_cast<float>(y * s);
}

#if defined(TQ_GATES_NEON_FMA)
// 32-bit NEON flushes subnormal operands and results to zero and returns the
// default NaN, so its lanes equal the scalar unit's only where every operand and
// result is normal or infinite: these masks pick such lanes (zero fails too).
inline uint32x4_t normal(float32x4_t v) { return vcageq_f32(v, vdupq_n_f32(0x1p-126f)); }
inline bool all_set(uint32x4_t mask) {
  const uint32x2_t half = vpmin_u32(vget_low_u32(mask), vget_high_u32(mask));
  return vget_lane_u32(vpmin_u32(half, half), 0) != 0;
}
#endif

float sigmoid_vfp(float v) {
  const float x = -v;
  const float e = expf_top(x) < nam::expf_table::kSpecialTop ? expf_common(x) : std::exp(x);
  return 1.0f / (e + 1.0f);
}
#endif

}  // namespace

bool sigmoid_vector_available() noexcept {
#if defined(TQ_GATES_AVX2)
  return kHasAvx2Fma;
#elif defined(TQ_GATES_NEON) || defined(TQ_GATES_VFP)
  return true;
#else
  return false;
#endif
}

void sigmoid_exact(float* data, int count) noexcept {
  int k = 0;
#if defined(TQ_GATES_AVX2)
  if (kHasAvx2Fma) {
    while (k < count) {
      k += sigmoid_exact_avx2_groups(data + k, count - k);
      const int stop = k + 8 < count ? k + 8 : count;
      for (; k < stop; ++k) data[k] = sigmoid_libm(data[k]);  // the group it stopped at
    }
  }
#elif defined(TQ_GATES_NEON)
  k = sigmoid_neon_groups(data, count);
#elif defined(TQ_GATES_VFP)
  while (k < count) {
#if defined(TQ_GATES_NEON_FMA)
    k += sigmoid_armv7_groups(data + k, count - k);
    const int stop = k + 4 < count ? k + 4 : count;  // the group it stopped at
#else
    const int stop = count;
#endif
    for (; k < stop; ++k) data[k] = sigmoid_vfp(data[k]);
  }
#endif
  for (; k < count; ++k) data[k] = sigmoid_libm(data[k]);
}

#if defined(TQ_GATES_NEON_FMA)
namespace {
// Rows i .. i + 4G of the product, G vectors of accumulators in registers.
template <int G>
inline void matvec_rows_neon(const float* w, int rows, int cols, const float* x, const float* bias, float* out, int i) {
  float32x4_t acc[G];
  for (int g = 0; g < G; ++g) acc[g] = vdupq_n_f32(0.0f);
  // The column is walked with one pointer, so that armv7 loads with post-increment
  // instead of computing each address.
  const float* col = w + i;
  const int skip = rows - 4 * G;
  for (int j = 0; j < cols; ++j, col += skip) {
    const float32x4_t xj = vdupq_n_f32(x[j]);
    for (int g = 0; g < G; ++g, col += 4) acc[g] = vfmaq_f32(acc[g], vld1q_f32(col), xj);
  }
  for (int g = 0; g < G; ++g) vst1q_f32(out + i + 4 * g, vaddq_f32(acc[g], vld1q_f32(bias + i + 4 * g)));
}

#if defined(__arm__)
// armv7 has no immediate offset on vector loads, so GCC spends an address
// instruction per vector above; a structured load takes 16 rows in two
// instructions. It puts rows 4 apart into one vector (row r in vector r % 4),
// the same sums per row, and the structured store puts them back.
template <int B>
inline void matvec_rows_neon16(const float* w, int rows, int cols, const float* x, const float* bias, float* out,
                               int i) {
  float32x4_t acc[4 * B];
  for (int g = 0; g < 4 * B; ++g) acc[g] = vdupq_n_f32(0.0f);
  const float* col = w + i;
  for (int j = 0; j < cols; ++j, col += rows) {
    const float32x4_t xj = vdupq_n_f32(x[j]);
    for (int b = 0; b < B; ++b) {
      const float32x4x4_t v = vld4q_f32(col + 16 * b);
      for (int l = 0; l < 4; ++l) acc[4 * b + l] = vfmaq_f32(acc[4 * b + l], v.val[l], xj);
    }
  }
  for (int b = 0; b < B; ++b) {
    float32x4x4_t v = vld4q_f32(bias + i + 16 * b);
    for (int l = 0; l < 4; ++l) v.val[l] = vaddq_f32(acc[4 * b + l], v.val[l]);
    vst4q_f32(out + i + 16 * b, v);
  }
}
#endif
}  // namespace
#endif

bool matvec_bias_wide(const float* w, int rows, int cols, const float* x, const float* bias, float* out) noexcept {
#if defined(TQ_GATES_AVX2)
  if (kHasAvx2Fma && rows % 8 == 0) {
    matvec_bias_avx2(w, rows, cols, x, bias, out);
    return true;
  }
#elif defined(TQ_GATES_NEON_FMA)
  // Per row the products are fused into a sum from zero in column order, then
  // added to the bias, as Eigen's NEON matrix-vector product does.
  // Eight accumulators and the broadcast fit the sixteen q registers of armv7.
  if (rows % 4 == 0) {
    int i = 0;
#if defined(__arm__)
    for (; i + 32 <= rows; i += 32) matvec_rows_neon16<2>(w, rows, cols, x, bias, out, i);
    for (; i + 16 <= rows; i += 16) matvec_rows_neon16<1>(w, rows, cols, x, bias, out, i);
#else
    for (; i + 32 <= rows; i += 32) matvec_rows_neon<8>(w, rows, cols, x, bias, out, i);
    for (; i + 16 <= rows; i += 16) matvec_rows_neon<4>(w, rows, cols, x, bias, out, i);
#endif
    for (; i < rows; i += 4) matvec_rows_neon<1>(w, rows, cols, x, bias, out, i);
    return true;
  }
#endif
  (void)w, (void)rows, (void)cols, (void)x, (void)bias, (void)out;
  return false;
}

void cell_update(const float* i, const float* f, const float* g, float* cell, float* copy, int count) noexcept {
  int k = 0;
#if defined(TQ_GATES_AVX2)
  if (kHasAvx2Fma) k = cell_update_fma_groups(i, f, g, cell, copy, count);
#elif defined(TQ_GATES_NEON)
  // aarch64 NEON keeps subnormals as the scalar unit does (32-bit NEON would not).
  for (; k + 4 <= count; k += 4) {
    const float32x4_t ig = vmulq_f32(vld1q_f32(i + k), vld1q_f32(g + k));
    const float32x4_t c = vfmaq_f32(ig, vld1q_f32(f + k), vld1q_f32(cell + k));
    vst1q_f32(cell + k, c);
    vst1q_f32(copy + k, c);
  }
#elif defined(TQ_GATES_VFP) && defined(TQ_GATES_NEON_FMA)
  for (; k + 4 <= count; k += 4) {
    const float32x4_t fk = vld1q_f32(f + k), old = vld1q_f32(cell + k);
    const float32x4_t ig = vmulq_f32(vld1q_f32(i + k), vld1q_f32(g + k));
    const float32x4_t c = vfmaq_f32(ig, fk, old);
    // A flushed factor would have made the product zero.
    if (all_set(vandq_u32(vandq_u32(normal(ig), normal(fk)), vandq_u32(normal(old), normal(c))))) {
      vst1q_f32(cell + k, c);
      vst1q_f32(copy + k, c);
    } else {
      for (int j = k; j < k + 4; ++j) copy[j] = cell[j] = std::fma(f[j], cell[j], i[j] * g[j]);
    }
  }
#endif
  for (; k < count; ++k) copy[k] = cell[k] = std::fma(f[k], cell[k], i[k] * g[k]);
}

void scale(const float* o, float* data, int count) noexcept {
  int k = 0;
#if defined(TQ_GATES_AVX2)
  if (kHasAvx2Fma) k = scale_groups(o, data, count);
#elif defined(TQ_GATES_NEON)
  for (; k + 4 <= count; k += 4) vst1q_f32(data + k, vmulq_f32(vld1q_f32(o + k), vld1q_f32(data + k)));
#elif defined(TQ_GATES_VFP) && defined(TQ_GATES_NEON_FMA)
  // A flushed factor would have made the product zero.
  for (; k + 4 <= count; k += 4) {
    const float32x4_t p = vmulq_f32(vld1q_f32(o + k), vld1q_f32(data + k));
    if (all_set(normal(p))) {
      vst1q_f32(data + k, p);
    } else {
      for (int j = k; j < k + 4; ++j) data[j] = o[j] * data[j];
    }
  }
#endif
  for (; k < count; ++k) data[k] = o[k] * data[k];
}

// The steps' bodies are inlined here (flatten): for a small hidden size their
// calls and set-up cost about as much as their lanes.
__attribute__((flatten)) void cell_step(float* gates, float* cell, float* hidden, int h) noexcept {
#if defined(TQ_GATES_AVX2)
  if (kHasAvx2Fma && h % 8 == 0 && cell_step_avx2(gates, cell, hidden, h)) return;
#endif
  sigmoid_exact(gates, 3 * h);
  activations::tanh_exact(gates + 3 * h, h);
  cell_update(gates, gates + h, gates + 3 * h, cell, hidden, h);
  activations::tanh_exact(hidden, h);
  scale(gates + 2 * h, hidden, h);
}

}  // namespace nam::lstm
