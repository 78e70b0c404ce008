/*
 * Slides a kernel over buffered input at a fractional read position. process() appends input,
 * emits while enough samples lie to the right of the position, then moves what is still needed to
 * the front; input left over because max_out was reached waits for the next call. prepare() must
 * come first, as it alone sizes the buffer. set_rates() and set_kernel() both change the step and
 * discard the history.
 */
#include "plugin/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TQ_SINC_SSE2 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define TQ_SINC_NEON 1
#endif

namespace mpc {

// Host 48050 against model 48000 differs by about 0.00104 and is not converted; 48000 against
// 44100 differs by 0.088 and is.
bool resampling_needed(double host_rate, double model_rate) { return std::fabs(host_rate / model_rate - 1.0) > 0.002; }

void SincResampler::prepare(int32_t max_in, double rate_in, double rate_out) {
  // The history left between calls is at most 32 samples when max_out does not cut the output
  // short, so max_in more fit with 8 to spare.
  buffer_.assign(static_cast<size_t>(std::max<int32_t>(max_in, 0)) + 40, 0.0f);
  kernel_.build(rate_in, rate_out);
  set_rates(rate_in, rate_out);
}

void SincResampler::set_rates(double rate_in, double rate_out) TQ_NONBLOCKING {
  // Input samples advanced per output sample: 48000 to 44100 gives about 1.088.
  step_ = rate_in / rate_out;
  if (!kernel_.is_for(rate_in, rate_out)) kernel_.build(rate_in, rate_out);
  reset();
}

void SincResampler::set_kernel(const SincKernel& kernel) TQ_NONBLOCKING {
  step_ = kernel.rate_in / kernel.rate_out;
  // The table is a fixed array inside the struct, so the copy does not allocate; equal rates skip
  // it.
  if (!kernel_.is_for(kernel.rate_in, kernel.rate_out)) kernel_ = kernel;
  reset();
}

void SincResampler::reset() TQ_NONBLOCKING {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  // With 32 zeros and position 16, the test position < fill - 16 first holds after one new sample
  // has arrived.
  fill_ = 32;
  position_ = 16.0;
  skip_ = 0.0;
}

void SincResampler::row_sums_scalar(const float* r, const float* x, float& a, float& b) TQ_NONBLOCKING {
  float sa = 0.0f;
  float sb = 0.0f;
  for (int k = 0; k < kTaps; ++k) {
    sa += r[k] * x[k];
    // The rows lie back to back, so kTaps further on is the same tap of row j + 1.
    sb += r[kTaps + k] * x[k];
  }
  a = sa;
  b = sb;
}

void SincResampler::row_sums(const float* r, const float* x, float& a, float& b) TQ_NONBLOCKING {
#if defined(TQ_SINC_SSE2)
  __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
  for (int k = 0; k < kTaps; k += 8) {
    const __m128 x0 = _mm_loadu_ps(x + k);
    const __m128 x1 = _mm_loadu_ps(x + k + 4);
    // The aligned loads rely on rows being alignas(16) and on a row filling 128 bytes; x starts at
    // any sample, so it is loaded unaligned.
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(r + k), x0));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(r + k + 4), x1));
    b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_load_ps(r + kTaps + k), x0));
    b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_load_ps(r + kTaps + k + 4), x1));
  }
  __m128 sa = _mm_add_ps(a0, a1);
  __m128 sb = _mm_add_ps(b0, b1);
  // Both horizontal sums at once: lanes 0 and 1 end as a, lanes 2 and 3 as b.
  const __m128 lo = _mm_unpacklo_ps(sa, sb);  // a0 b0 a1 b1
  const __m128 hi = _mm_unpackhi_ps(sa, sb);  // a2 b2 a3 b3
  const __m128 s = _mm_add_ps(lo, hi);        // a02 b02 a13 b13
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  a = _mm_cvtss_f32(t);
  b = _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1));
#elif defined(TQ_SINC_NEON)
  float32x4_t a0 = vdupq_n_f32(0.0f), a1 = a0, b0 = a0, b1 = a0;
  for (int k = 0; k < kTaps; k += 8) {
    const float32x4_t x0 = vld1q_f32(x + k);
    const float32x4_t x1 = vld1q_f32(x + k + 4);
    a0 = vaddq_f32(a0, vmulq_f32(vld1q_f32(r + k), x0));
    a1 = vaddq_f32(a1, vmulq_f32(vld1q_f32(r + k + 4), x1));
    b0 = vaddq_f32(b0, vmulq_f32(vld1q_f32(r + kTaps + k), x0));
    b1 = vaddq_f32(b1, vmulq_f32(vld1q_f32(r + kTaps + k + 4), x1));
  }
  const float32x4_t sa = vaddq_f32(a0, a1);
  const float32x4_t sb = vaddq_f32(b0, b1);
  const float32x2_t pa = vadd_f32(vget_low_f32(sa), vget_high_f32(sa));
  const float32x2_t pb = vadd_f32(vget_low_f32(sb), vget_high_f32(sb));
  // The pairwise add leaves the sum for row j in lane 0 and that for row j + 1 in lane 1.
  const float32x2_t p = vpadd_f32(pa, pb);
  a = vget_lane_f32(p, 0);
  b = vget_lane_f32(p, 1);
#else
  row_sums_scalar(r, x, a, b);
#endif
}

int32_t SincResampler::process(const float* input, int32_t count, float* output, int32_t max_out) TQ_NONBLOCKING {
  const int32_t capacity = static_cast<int32_t>(buffer_.size());
  if (capacity < 40) return 0;  // not prepared
  if (skip_ > 0.0 && count > 0) {
    // With skip_ 100 and count 64, all 64 samples are dropped and 36 remain to be skipped in later
    // calls.
    const int32_t skipped = skip_ < count ? static_cast<int32_t>(skip_) : count;
    input += skipped;
    count -= skipped;
    skip_ -= skipped;
  }
  const int32_t take = std::max<int32_t>(0, std::min(count, capacity - fill_));
  if (take > 0) std::memcpy(buffer_.data() + fill_, input, sizeof(float) * static_cast<size_t>(take));
  fill_ += take;

  const float* buf = buffer_.data();
  int32_t produced = 0;
  while (produced < max_out) {
    // Compared before the cast, so that no step can overflow it.
    if (!(position_ < fill_ - 16.0)) break;
    // Position 16.3 gives e = 16 and f * 128 = 38.4, so rows 38 and 39 are blended with w = 0.4
    // over samples 1 to 32.
    const auto e = static_cast<int32_t>(position_);
    const double f = position_ - e;
    const auto j = static_cast<int32_t>(f * kPhases);
    const double w = f * kPhases - j;
    float a;
    float b;
    row_sums(kernel_.rows[j], buf + e - 15, a, b);
    output[produced++] = static_cast<float>(a + (b - a) * w);
    position_ += step_;
  }

  const double whole = std::floor(position_);
  // The 15 samples before the position must stay, because the taps start at e - 15. With fill 64
  // and position 48.2, d is 33, which leaves fill 31 and position 15.2.
  if (whole > 15.0) {
    const double d = whole - 15.0;
    if (d <= fill_) {
      const auto shift = static_cast<int32_t>(d);
      std::memmove(buffer_.data(), buffer_.data() + shift, sizeof(float) * static_cast<size_t>(fill_ - shift));
      fill_ -= shift;
    } else {
      // A step longer than what is buffered: the position lies in input still to
      // come, so drop all there is and skip the rest as it arrives.
      skip_ += d - fill_;
      fill_ = 0;
    }
    // Subtracting a whole number keeps the fractional phase, so the output runs on smoothly across
    // calls.
    position_ -= d;
  }
  return produced;
}

}  // namespace mpc
