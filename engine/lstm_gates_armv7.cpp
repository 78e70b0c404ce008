// The gate sigmoid in four NEON float lanes for armv7, equal bit for bit to
// 1 / (expf(-x) + 1) over the C library's expf, which computes in double (and
// armv7 NEON has no double lanes). Each lane follows the library's algorithm:
// k = round(z) for z = -x * 32/ln2, r = z - k, y = 1 + C2 r + C1 r^2 + C0 r^3,
// exp = y * 2^(k/32), the terms whose float rounding would matter kept as pairs
// of floats (split products by fused multiply-subtract), so the lane knows
// y * 2^((k mod 32)/32), in [1, 2), to about 2^-34; the power 2^floor(k/32) is
// added to the exponent last. Where that cannot decide the float rounding
// (within 2^-32 of a midpoint between two floats: about one group of four in
// 60), where k could round the other way (|r| near 1/2), and for |x| >= 80
// (near the subnormal results, which NEON would flush), the group is left to the
// scalar code. sigmoid-exhaustive checks all 2^32 inputs.
#include <cstdint>

#if defined(__arm__) && defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA)
#include <arm_neon.h>

#include "engine/expf_table.h"
#include "engine/neon_exact_divide.h"

namespace nam::lstm {

namespace {

// 2^(j/32) as the library's table gives it in double, as a float and the float
// nearest the remainder. Filled once while the library loads.
struct SplitTable {
  float hi_lo[32][2];
  SplitTable() {
    for (int j = 0; j < 32; ++j) {
      const std::uint64_t bits = nam::expf_table::kTable[j] + (static_cast<std::uint64_t>(j) << 47);
      double s;
      __builtin_memcpy(&s, &bits, sizeof s);
      const float hi = static_cast<float>(s);
      hi_lo[j][0] = hi;
      hi_lo[j][1] = static_cast<float>(s - static_cast<double>(hi));
    }
  }
};
const SplitTable kSplit;

// The double constants as float pairs (hi + lo), negated where the argument is.
constexpr double kInvLn2N = nam::expf_table::kInvLn2N;
constexpr float kNegInvHi = static_cast<float>(-kInvLn2N);
constexpr float kNegInvLo = static_cast<float>(-kInvLn2N - static_cast<double>(kNegInvHi));
constexpr float kC2Hi = static_cast<float>(nam::expf_table::kC2);
constexpr float kC2Lo = static_cast<float>(nam::expf_table::kC2 - static_cast<double>(kC2Hi));
constexpr float kC1 = static_cast<float>(nam::expf_table::kC1);
constexpr float kC0 = static_cast<float>(nam::expf_table::kC0);

inline uint32x4_t bits(float32x4_t v) { return vreinterpretq_u32_f32(v); }

// 1 / f for 1 <= f < 2^120, the IEEE quotient.
inline float32x4_t reciprocal(float32x4_t f) { return nam::exact_divide(vdupq_n_f32(1.0f), f); }

// sh and sl of the table entries j[0..3]: the pairs loaded whole, then
// de-interleaved.
inline float32x4x2_t split_entries(int32x4_t j) {
  const std::uint64_t j01 = vgetq_lane_u64(vreinterpretq_u64_s32(j), 0);
  const std::uint64_t j23 = vgetq_lane_u64(vreinterpretq_u64_s32(j), 1);
  const float32x4_t e01 = vcombine_f32(vld1_f32(kSplit.hi_lo[static_cast<std::uint32_t>(j01)]),
                                       vld1_f32(kSplit.hi_lo[static_cast<std::uint32_t>(j01 >> 32)]));
  const float32x4_t e23 = vcombine_f32(vld1_f32(kSplit.hi_lo[static_cast<std::uint32_t>(j23)]),
                                       vld1_f32(kSplit.hi_lo[static_cast<std::uint32_t>(j23 >> 32)]));
  return vuzpq_f32(e01, e23);
}

}  // namespace

// Groups of four from data until the end or a group some lane of which the
// lanes cannot decide; returns how many elements it did.
int sigmoid_armv7_groups(float* data, int count) noexcept {
  const float32x4_t shift = vdupq_n_f32(0x1.8p23f);  // rounds |v| < 2^22 to an integer, ties to even
  const float32x4_t one = vdupq_n_f32(1.0f);
  const float32x4_t margin = vdupq_n_f32(0x1p-32f);
  // Constants used by lane, one register for four.
  const float32x4_t lanes = {kC0, kNegInvLo, kC2Lo, kC1};
  const float32x2_t c0_lo = vget_low_f32(lanes), c2lo_c1 = vget_high_f32(lanes);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const float32x4_t in = vld1q_f32(data + k);
    // |x| < 80; NaN fails too.
    uint32x4_t ok = vcaltq_f32(in, vdupq_n_f32(80.0f));
    // z = -x * 32/ln2 = ph - npl + (-x * lo), ph - npl exactly; k = round(ph)
    // and bits(shifted) = bits(shift) + k.
    const float32x4_t ph = vmulq_f32(in, vdupq_n_f32(kNegInvHi));
    const float32x4_t npl = vfmsq_f32(ph, in, vdupq_n_f32(kNegInvHi));
    const float32x4_t shifted = vaddq_f32(ph, shift);
    // r = rh - nrl, rh exact.
    const float32x4_t rh = vsubq_f32(ph, vsubq_f32(shifted, shift));
    const float32x4_t nrl = vmlsq_lane_f32(npl, in, c0_lo, 1);
    const float32x4_t rf = vsubq_f32(rh, nrl);
    // The double z rounds to the same k where |r| < 1/2.
    ok = vandq_u32(ok, vcaltq_f32(rf, vdupq_n_f32(0.5f)));
    // C2 r + C1 r^2 + C0 r^3 = ah + tl: C2hi rh = ah - nal exactly, the rest
    // small enough for float rounding.
    const float32x4_t ah = vmulq_f32(rh, vdupq_n_f32(kC2Hi));
    float32x4_t nal = vfmsq_f32(ah, rh, vdupq_n_f32(kC2Hi));
    nal = vfmaq_f32(nal, nrl, vdupq_n_f32(kC2Hi));
    const float32x4_t poly = vmlaq_lane_f32(vdupq_lane_f32(c2lo_c1, 1), rf, c0_lo, 0);
    const float32x4_t b = vmulq_f32(rf, vmlaq_f32(vdupq_lane_f32(c2lo_c1, 0), rf, poly));
    const float32x4_t tl = vsubq_f32(b, nal);
    // s = 2^((k mod 32)/32) = sh + sl; bits(shift) is a multiple of 32.
    const float32x4x2_t s = split_entries(vandq_s32(vreinterpretq_s32_f32(shifted), vdupq_n_s32(31)));
    const float32x4_t sh = s.val[0], sl = s.val[1];
    // s (1 + ah + tl) = sum + low: sum = sh + sh ah rounded once, its error
    // (one fused step from the exact sh - sum) and the small terms in low.
    const float32x4_t sum = vfmaq_f32(sh, sh, ah);
    float32x4_t low = vfmaq_f32(vsubq_f32(sh, sum), sh, ah);
    low = vaddq_f32(low, vfmaq_f32(sl, sl, ah));
    low = vfmaq_f32(low, sh, tl);
    // The float the double result rounds to, if both ends of the margin agree.
    const float32x4_t up = vaddq_f32(sum, vaddq_f32(low, margin));
    const float32x4_t down = vaddq_f32(sum, vsubq_f32(low, margin));
    ok = vandq_u32(ok, vceqq_u32(bits(up), bits(down)));
    const uint32x2_t all = vpmin_u32(vget_low_u32(ok), vget_high_u32(ok));
    if (vget_lane_u32(vpmin_u32(all, all), 0) == 0) return k;
    // Times 2^floor(k/32), exactly (the result stays normal for |x| < 80):
    // (bits(shifted) >> 5) << 23 is floor(k/32) << 23 modulo 2^32.
    const uint32x4_t scale = vshlq_n_u32(vshrq_n_u32(bits(shifted), 5), 23);
    const float32x4_t e = vreinterpretq_f32_u32(vaddq_u32(bits(up), scale));
    vst1q_f32(data + k, reciprocal(vaddq_f32(e, one)));
  }
  return k;
}

}  // namespace nam::lstm

#endif
