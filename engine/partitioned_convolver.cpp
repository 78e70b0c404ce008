#include "engine/partitioned_convolver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/cpu_features.h"
#include "engine/fir_dot.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
// GCC vectorises no float loop for 32-bit NEON (it flushes subnormals), so the
// loops over bins and samples are written out there.
#if defined(__ARM_NEON) && !defined(__aarch64__)
#define TQ_CONVOLVER_NEON32 1
#endif

namespace nam::linear {

#if defined(TQ_CONVOLVER_HAVE_AVX2_FILE)
// partitioned_convolver_avx2.cpp
int multiply_accumulate_avx2(float* ar, float* ai, const float* xr, const float* xi, const float* hr, const float* hi,
                             int n, bool first) noexcept;
int head_outputs_avx2(const float* taps, const float* x, int n, float* out, int count) noexcept;
#endif

namespace {

constexpr ConvolutionProfile kProfiles[] = {
    {1024, LinearImplementation::direct, 128, 256},
    {2048, LinearImplementation::partitioned_fft, 128, 512},
    {4096, LinearImplementation::partitioned_fft, 128, 1024},
    {8192, LinearImplementation::partitioned_fft, 128, 2048},
    {48000, LinearImplementation::partitioned_fft, 64, 4096},
    {240000, LinearImplementation::partitioned_fft, 64, 8192},
    {2147483647, LinearImplementation::partitioned_fft, 64, 8192},
};

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

#if defined(TQ_CONVOLVER_HAVE_AVX2_FILE)
// Decided once while the library loads, before any audio thread can run.
const bool kHasAvx2 = cpu_has_avx2();
#endif

// acc += x * h over n bins of split complex spectra, each bin rounded as
// acc + (xr * hr - xi * hi) and acc + (xr * hi + xi * hr). With kFirst the
// accumulator starts from 0.f instead of its contents: the sums a cleared
// accumulator would give, without clearing it.
template <bool kFirst>
inline void multiply_accumulate(float* ar, float* ai, const float* xr, const float* xi, const float* hr,
                                const float* hi, int n) {
  int b = 0;
#if defined(TQ_CONVOLVER_HAVE_AVX2_FILE)
  if (kHasAvx2) b = multiply_accumulate_avx2(ar, ai, xr, xi, hr, hi, n, kFirst);
#endif
#if defined(__ARM_NEON)
  // vmla/vmls round the product before adding, as a separate multiply would
  // (not fused on either Arm target). The pointers step with the loads, which
  // have no indexed form on 32-bit Arm.
  {
    const float *pxr = xr, *pxi = xi, *phr = hr, *phi = hi;
    float *par = ar, *pai = ai;
    for (; b + 4 <= n; b += 4) {
      const float32x4_t x_re = vld1q_f32(pxr), x_im = vld1q_f32(pxi);
      const float32x4_t h_re = vld1q_f32(phr), h_im = vld1q_f32(phi);
      pxr += 4, pxi += 4, phr += 4, phi += 4;
      const float32x4_t re = vmlsq_f32(vmulq_f32(x_re, h_re), x_im, h_im);
      const float32x4_t im = vmlaq_f32(vmulq_f32(x_re, h_im), x_im, h_re);
      const float32x4_t zero = vdupq_n_f32(0.f);
      vst1q_f32(par, vaddq_f32(kFirst ? zero : vld1q_f32(par), re));
      vst1q_f32(pai, vaddq_f32(kFirst ? zero : vld1q_f32(pai), im));
      par += 4, pai += 4;
    }
  }
#endif
  for (; b < n; ++b) {
    ar[b] = (kFirst ? 0.f : ar[b]) + (xr[b] * hr[b] - xi[b] * hi[b]);
    ai[b] = (kFirst ? 0.f : ai[b]) + (xr[b] * hi[b] + xi[b] * hr[b]);
  }
}

// dst[t] += src[t] for t in [0, n).
inline void add_floats(float* dst, const float* src, int n) {
  int t = 0;
#if defined(TQ_CONVOLVER_NEON32)
  for (; t + 4 <= n; t += 4) vst1q_f32(dst + t, vaddq_f32(vld1q_f32(dst + t), vld1q_f32(src + t)));
#endif
  for (; t < n; ++t) dst[t] += src[t];
}

// dst[t] += src[t] * scale, the product rounded first.
inline void add_scaled(float* dst, const float* src, float scale, int n) {
  int t = 0;
#if defined(TQ_CONVOLVER_NEON32)
  const float32x4_t k = vdupq_n_f32(scale);
  for (; t + 4 <= n; t += 4) vst1q_f32(dst + t, vmlaq_f32(vld1q_f32(dst + t), vld1q_f32(src + t), k));
#endif
  for (; t < n; ++t) dst[t] += src[t] * scale;
}

// out[j] = fir_dot(taps, x + j, n) for j in [0, count).
inline void head_outputs(const float* taps, const float* x, int n, float* out, int count) {
  int j = 0;
#if defined(TQ_CONVOLVER_HAVE_AVX2_FILE)
  if (kHasAvx2) j = head_outputs_avx2(taps, x, n, out, count);
#endif
#if defined(__ARM_NEON)
  // Four outputs per vector, each lane summing exactly as fir_dot does: eight
  // partial sums over the taps k = m (mod 8), combined in its order, plus its
  // tail. The by-lane multiply-adds round the product before adding (32-bit
  // vmla is not fused, and the build contracts nothing on 64-bit Arm).
  const int n8 = n & ~7;
  for (; j + 4 <= count; j += 4) {
    const float* xj = x + j;
    float32x4_t a0 = vdupq_n_f32(0.f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < n8; k += 8) {
      const float32x4_t t0 = vld1q_f32(taps + k), t1 = vld1q_f32(taps + k + 4);
      const float* xk = xj + k;
      a0 = vmlaq_lane_f32(a0, vld1q_f32(xk), vget_low_f32(t0), 0);
      a1 = vmlaq_lane_f32(a1, vld1q_f32(xk + 1), vget_low_f32(t0), 1);
      a2 = vmlaq_lane_f32(a2, vld1q_f32(xk + 2), vget_high_f32(t0), 0);
      a3 = vmlaq_lane_f32(a3, vld1q_f32(xk + 3), vget_high_f32(t0), 1);
      a4 = vmlaq_lane_f32(a4, vld1q_f32(xk + 4), vget_low_f32(t1), 0);
      a5 = vmlaq_lane_f32(a5, vld1q_f32(xk + 5), vget_low_f32(t1), 1);
      a6 = vmlaq_lane_f32(a6, vld1q_f32(xk + 6), vget_high_f32(t1), 0);
      a7 = vmlaq_lane_f32(a7, vld1q_f32(xk + 7), vget_high_f32(t1), 1);
    }
    float32x4_t tail = vdupq_n_f32(0.f);
    for (int k = n8; k < n; ++k) tail = vmlaq_n_f32(tail, vld1q_f32(xj + k), taps[k]);
    const float32x4_t sum =
        vaddq_f32(vaddq_f32(vaddq_f32(a0, a4), vaddq_f32(a1, a5)), vaddq_f32(vaddq_f32(a2, a6), vaddq_f32(a3, a7)));
    vst1q_f32(out + j, vaddq_f32(sum, tail));
  }
#endif
  for (; j < count; ++j) out[j] = fir_dot(taps, x + j, n);
}

// Split spectra to the FFT's interleaved form and back.
inline void interleave(std::complex<float>* dst, const float* re, const float* im, int n) {
  int b = 0;
#if defined(TQ_CONVOLVER_NEON32)
  for (; b + 4 <= n; b += 4) {
    const float32x4x2_t v = {{vld1q_f32(re + b), vld1q_f32(im + b)}};
    vst2q_f32(reinterpret_cast<float*>(dst + b), v);
  }
#endif
  for (; b < n; ++b) dst[b] = std::complex<float>(re[b], im[b]);
}

inline void deinterleave(float* re, float* im, const std::complex<float>* src, int n) {
  int b = 0;
#if defined(TQ_CONVOLVER_NEON32)
  for (; b + 4 <= n; b += 4) {
    const float32x4x2_t v = vld2q_f32(reinterpret_cast<const float*>(src + b));
    vst1q_f32(re + b, v.val[0]);
    vst1q_f32(im + b, v.val[1]);
  }
#endif
  for (; b < n; ++b) {
    re[b] = src[b].real();
    im[b] = src[b].imag();
  }
}

}  // namespace

const ConvolutionProfile& convolution_profile(int64_t length) {
  for (const auto& row : kProfiles)
    if (length <= row.max_length) return row;
  return kProfiles[sizeof(kProfiles) / sizeof(kProfiles[0]) - 1];
}

// Per channel pair and level. Spectra are kept as split real and imaginary
// arrays so that the spectral products vectorise; the FFT's interleaved form
// lives only in `spectrum`.
struct PartitionedConvolver::FftChannelState {
  std::vector<float> input;    // N samples; only the first B are written
  std::vector<float> ring_re;  // P spectra of B + 1 bins: the delay line
  std::vector<float> ring_im;
  std::vector<float> acc_re;  // B + 1 bins
  std::vector<float> acc_im;
  std::vector<std::complex<float>> spectrum;  // B + 1 bins, FFT in/out
  std::vector<float> transform;               // N samples
  int input_index = 0;
  int ring_head = 0;
  int newest = 0;
  int64_t progress = 0;
  int64_t total = 0;
  int samples_left = 0;
  int64_t block_time = 0;
  int busy = 0;
  int spread = 0;         // steps the current block's work is spread over
  int64_t quotient = 0;   // total / spread
  int64_t remainder = 0;  // total % spread
};

struct PartitionedConvolver::PartitionLevel {
  Eigen::FFT<float> fft;
  int offset = 0;
  int block = 0;
  int n = 0;
  int bins = 0;
  int partitions = 0;
  float inverse_scale = 1.f;
  bool immediate = false;
  std::vector<float> spec_re;  // [response][partition][bin]
  std::vector<float> spec_im;
  std::vector<double> ramps;  // [response][2B - 1]
  std::vector<FftChannelState> states;
};

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::build(const std::vector<std::vector<float>>& responses, int in_channels, int out_channels) {
  if (in_channels < 1 || out_channels < 1)
    throw std::invalid_argument("PartitionedConvolver: channel counts must be positive");
  const int pairs = std::max(in_channels, out_channels);
  if (responses.empty() || (responses.size() != 1 && responses.size() != static_cast<size_t>(pairs)))
    throw std::invalid_argument("PartitionedConvolver: need one response or one per channel pair");
  const int64_t length = static_cast<int64_t>(responses[0].size());
  if (length < 1 || length > 2147483647)
    throw std::invalid_argument("PartitionedConvolver: response length out of range");
  for (const auto& r : responses)
    if (static_cast<int64_t>(r.size()) != length)
      throw std::invalid_argument("PartitionedConvolver: responses differ in length");

  in_channels_ = in_channels;
  out_channels_ = out_channels;
  pairs_ = pairs;
  responses_ = static_cast<int>(responses.size());
  length_ = length;
  const ConvolutionProfile& profile = convolution_profile(length);
  head_ = static_cast<int>(std::min<int64_t>(profile.head, length));

  head_responses_.assign(responses_, std::vector<float>(head_));
  for (int r = 0; r < responses_; ++r)
    for (int k = 0; k < head_; ++k) head_responses_[r][k] = responses[r][head_ - 1 - k];

  levels_.clear();
  int64_t block = head_;
  int64_t offset = head_;
  int largest = 0;
  std::vector<float> padded;
  std::vector<std::complex<float>> bins_out;
  std::vector<double> sums;
  while (offset < length) {
    const int64_t count = ceil_div(length - offset, block);
    int64_t partitions;
    if (levels_.empty())
      partitions = std::min<int64_t>(count, 3);
    else if (block == profile.largest_block)
      partitions = count;
    else
      partitions = std::min<int64_t>(count, 2);

    auto level = std::make_unique<PartitionLevel>();
    level->fft.SetFlag(Eigen::FFT<float>::HalfSpectrum);
    // The inverse's 1/N scaling (the multiply the FFT itself would do) happens as
    // the result is added into the output ring, saving a pass over the block.
    level->fft.SetFlag(Eigen::FFT<float>::Unscaled);
    level->offset = static_cast<int>(offset);
    level->block = static_cast<int>(block);
    level->n = static_cast<int>(2 * block);
    level->inverse_scale = static_cast<float>(1. / static_cast<double>(level->n));
    level->bins = static_cast<int>(block + 1);
    level->partitions = static_cast<int>(partitions);
    level->immediate = levels_.empty();
    const int n = level->n;
    const int bins = level->bins;
    const size_t spectra = static_cast<size_t>(responses_) * static_cast<size_t>(partitions) * bins;
    level->spec_re.assign(spectra, 0.f);
    level->spec_im.assign(spectra, 0.f);
    level->ramps.assign(static_cast<size_t>(responses_) * (2 * block - 1), 0.0);
    padded.assign(n, 0.f);
    bins_out.assign(bins, {});

    for (int r = 0; r < responses_; ++r) {
      sums.assign(block, 0.0);
      for (int64_t p = 0; p < partitions; ++p) {
        std::fill(padded.begin(), padded.end(), 0.f);
        const int64_t first = offset + p * block;
        const int64_t last = std::min(first + block, length);
        for (int64_t t = first; t < last; ++t) {
          padded[t - first] = responses[r][t];
          sums[t - first] += responses[r][t];
        }
        level->fft.fwd(bins_out.data(), padded.data(), n);
        const size_t base = (static_cast<size_t>(r) * partitions + p) * bins;
        for (int b = 0; b < bins; ++b) {
          level->spec_re[base + b] = bins_out[b].real();
          level->spec_im[base + b] = bins_out[b].imag();
        }
      }
      // A constant block's output through all partitions at once: a box filter
      // over the partition-summed taps, read off prefix sums.
      std::vector<double> prefix(block + 1, 0.0);
      for (int64_t j = 0; j < block; ++j) prefix[j + 1] = prefix[j] + sums[j];
      double* ramp = level->ramps.data() + static_cast<size_t>(r) * (2 * block - 1);
      for (int64_t t = 0; t < 2 * block - 1; ++t)
        ramp[t] = prefix[std::min(block, t + 1)] - prefix[std::max<int64_t>(t + 1 - block, 0)];
    }

    level->states.resize(pairs_);
    for (auto& s : level->states) {
      s.input.assign(n, 0.f);
      s.ring_re.assign(static_cast<size_t>(partitions) * bins, 0.f);
      s.ring_im.assign(static_cast<size_t>(partitions) * bins, 0.f);
      s.acc_re.assign(bins, 0.f);
      s.acc_im.assign(bins, 0.f);
      s.spectrum.assign(bins, {});
      s.transform.assign(n, 0.f);
      s.input_index = level->immediate ? 0 : level->block / 2;
      s.total = static_cast<int64_t>(bins) * partitions;
    }
    // Let the FFT build its twiddles and scratch now, not on the audio thread.
    std::fill(padded.begin(), padded.end(), 0.f);
    level->fft.fwd(bins_out.data(), padded.data(), n);
    level->fft.inv(padded.data(), bins_out.data(), n);

    largest = std::max(largest, level->block);
    levels_.push_back(std::move(level));
    offset += block * partitions;
    if (block < profile.largest_block) block = std::min<int64_t>(profile.largest_block, 2 * block);
  }

  ring_length_ = 4 * (levels_.empty() ? head_ : largest);
  rings_.assign(pairs_, std::vector<float>(ring_length_, 0.f));
  scratch_.assign(head_ + 1, 0.f);
  for (const auto& level : levels_) scratch_.resize(std::max<size_t>(scratch_.size(), level->block));
  counter_ = 0;
}

std::vector<PartitionedConvolver::LevelInfo> PartitionedConvolver::levels() const {
  std::vector<LevelInfo> out;
  for (const auto& l : levels_) out.push_back({l->offset, l->block, l->partitions});
  return out;
}

void PartitionedConvolver::add_to_ring(int pair, int64_t position, const float* values, float scale, int count) {
  float* ring = rings_[pair].data();
  int start = static_cast<int>(position % ring_length_);
  int first = std::min(count, ring_length_ - start);
  add_scaled(ring + start, values, scale, first);
  add_scaled(ring, values + first, scale, count - first);
}

void PartitionedConvolver::finish_block(PartitionLevel& level, FftChannelState& s, int response, int pair) {
  interleave(s.spectrum.data(), s.acc_re.data(), s.acc_im.data(), level.bins);
  level.fft.inv(s.transform.data(), s.spectrum.data(), level.n);
  add_to_ring(pair, s.block_time + level.offset, s.transform.data(), level.inverse_scale, level.n - 1);
  s.busy = 0;
}

// Runs `steps` consecutive per-sample work steps in one go. Each step's share is
// counted exactly as if the steps ran sample by sample, and every bin still
// accumulates its partitions in the same order, so batching changes no result.
void PartitionedConvolver::run_work(PartitionLevel& level, FftChannelState& s, int response, int pair, int steps) {
  if (!s.busy) return;
  const int64_t begin = s.progress;
  // Step k's share is ceil(remaining / samples left). Starting from `total`
  // items over `spread` steps, that gives quotient + 1 items to the first
  // `remainder` steps and quotient to the rest, so progress after k steps is
  // k * quotient + min(k, remainder), with no per-step division.
  const int64_t done = std::min<int64_t>(s.spread, s.spread - s.samples_left + steps);
  s.samples_left = static_cast<int>(s.spread - done);
  s.progress = std::min(s.total, done * s.quotient + std::min<int64_t>(done, s.remainder));
  const int bins = level.bins;
  const int partitions = level.partitions;
  const int64_t end = s.progress;
  int64_t k = begin;
  // Positions fit 32 bits on 32-bit targets (the spectra are in memory), where
  // a 64-bit division is a library call.
  const bool narrow = end <= INT32_MAX;
  while (k < end) {
    const int e = narrow ? static_cast<int32_t>(k) / bins : static_cast<int>(k / bins);
    const int b0 = static_cast<int>(k - static_cast<int64_t>(e) * bins);
    const int b1 = static_cast<int>(std::min<int64_t>(bins, end - static_cast<int64_t>(e) * bins));
    int slot = s.newest - e;
    if (slot < 0) slot += partitions;
    const float* xr = s.ring_re.data() + static_cast<size_t>(slot) * bins;
    const float* xi = s.ring_im.data() + static_cast<size_t>(slot) * bins;
    const size_t hbase = (static_cast<size_t>(response) * partitions + e) * bins;
    const float* hr = level.spec_re.data() + hbase;
    const float* hi = level.spec_im.data() + hbase;
    // The first partition's products start the accumulator (no clearing pass).
    if (e == 0)
      multiply_accumulate<true>(s.acc_re.data() + b0, s.acc_im.data() + b0, xr + b0, xi + b0, hr + b0, hi + b0,
                                b1 - b0);
    else
      multiply_accumulate<false>(s.acc_re.data() + b0, s.acc_im.data() + b0, xr + b0, xi + b0, hr + b0, hi + b0,
                                 b1 - b0);
    k = static_cast<int64_t>(e) * bins + b1;
  }
  if (s.progress == s.total) finish_block(level, s, response, pair);
}

void PartitionedConvolver::complete_input_block(PartitionLevel& level, FftChannelState& s, int response, int pair,
                                                int64_t block_time) {
  const int bins = level.bins;
  level.fft.fwd(s.spectrum.data(), s.input.data(), level.n);
  deinterleave(s.ring_re.data() + static_cast<size_t>(s.ring_head) * bins,
               s.ring_im.data() + static_cast<size_t>(s.ring_head) * bins, s.spectrum.data(), bins);
  s.newest = s.ring_head;
  s.ring_head = s.ring_head + 1 == level.partitions ? 0 : s.ring_head + 1;
  s.progress = 0;
  s.samples_left = level.immediate ? 1 : level.block;
  s.spread = s.samples_left;
  s.quotient = s.total / s.spread;
  s.remainder = s.total % s.spread;
  s.block_time = block_time;
  s.busy = 1;
  // input[0, B) needs no clearing: the next block's samples overwrite all of it.
  if (level.immediate) run_work(level, s, response, pair, 1);
}

void PartitionedConvolver::process(const float* const* histories, int64_t offset, const float* bias,
                                   double* const* outputs, int n) {
  for (int o = 0; o < out_channels_; ++o) {
    const double b = bias ? static_cast<double>(bias[o]) : 0.0;
    double* out = outputs[o];
    for (int j = 0; j < n; ++j) out[j] = b;
  }
  int pos = 0;
  while (pos < n) {
    // Every level's block boundary is a multiple of the head length apart, so a
    // segment never straddles one: blocks complete only at a segment's end.
    int seg = n - pos;
    if (!levels_.empty()) {
      for (const auto& level : levels_) seg = std::min(seg, level->block - level->states[0].input_index);
    } else {
      seg = std::min<int>(seg, static_cast<int>(scratch_.size()));
    }
    const int64_t base = offset + pos;
    const int64_t read = counter_ % ring_length_;
    for (int i = 0; i < pairs_; ++i) {
      const int r = responses_ == 1 ? 0 : i;
      const float* hist = histories[in_channels_ == 1 ? 0 : i];
      double* out = outputs[out_channels_ == 1 ? 0 : i] + pos;
      for (auto& level : levels_) run_work(*level, level->states[i], r, i, seg);

      const float* head = head_responses_[r].data();
      float* acc = scratch_.data();
      head_outputs(head, hist + base - head_ + 1, head_, acc, seg);
      if (!levels_.empty()) {
        // The segment's slots of the ring, in at most two runs, are read and cleared.
        float* ring = rings_[i].data();
        const int start = static_cast<int>(read);
        const int first = std::min(seg, ring_length_ - start);
        add_floats(acc, ring + start, first);
        add_floats(acc + first, ring, seg - first);
        std::memset(ring + start, 0, sizeof(float) * first);
        std::memset(ring, 0, sizeof(float) * (seg - first));
      }
      for (int j = 0; j < seg; ++j) out[j] += acc[j];

      for (auto& level : levels_) {
        FftChannelState& s = level->states[i];
        std::memcpy(s.input.data() + s.input_index, hist + base, sizeof(float) * seg);
        s.input_index += seg;
        if (s.input_index == level->block) {
          complete_input_block(*level, s, r, i, counter_ + seg - level->block);
          s.input_index = 0;
        }
      }
    }
    counter_ += seg;
    pos += seg;
  }
}

void PartitionedConvolver::warm_start(const float* values) {
  counter_ = 0;
  for (auto& ring : rings_) std::fill(ring.begin(), ring.end(), 0.f);
  for (auto& lp : levels_) {
    PartitionLevel& level = *lp;
    const int B = level.block;
    for (int i = 0; i < pairs_; ++i) {
      FftChannelState& s = level.states[i];
      const float v = values ? values[in_channels_ == 1 ? 0 : i] : 0.f;
      std::fill(s.input.begin(), s.input.end(), 0.f);
      std::fill(s.acc_re.begin(), s.acc_re.end(), 0.f);
      std::fill(s.acc_im.begin(), s.acc_im.end(), 0.f);
      std::fill(s.transform.begin(), s.transform.end(), 0.f);
      s.input_index = level.immediate ? 0 : B / 2;
      s.ring_head = 0;
      s.newest = 0;
      s.progress = 0;
      s.samples_left = 0;
      s.block_time = 0;
      s.busy = 0;
      if (v == 0.f) {
        std::fill(s.ring_re.begin(), s.ring_re.end(), 0.f);
        std::fill(s.ring_im.begin(), s.ring_im.end(), 0.f);
        continue;
      }
      std::fill(s.input.begin(), s.input.begin() + B, v);
      level.fft.fwd(s.spectrum.data(), s.input.data(), level.n);
      for (int p = 0; p < level.partitions; ++p) {
        float* re = s.ring_re.data() + static_cast<size_t>(p) * level.bins;
        float* im = s.ring_im.data() + static_cast<size_t>(p) * level.bins;
        for (int b = 0; b < level.bins; ++b) {
          re[b] = s.spectrum[b].real();
          im[b] = s.spectrum[b].imag();
        }
      }
      // Blocks that completed before time 0 still owe their outputs.
      const double* ramp = level.ramps.data() + static_cast<size_t>(responses_ == 1 ? 0 : i) * (2 * B - 1);
      float* ring = rings_[i].data();
      for (int64_t d = static_cast<int64_t>(level.offset) - (s.input_index + B); d + 2 * B - 1 > 0; d -= B) {
        for (int t = 0; t < 2 * B - 1; ++t) {
          if (d + t < 0) continue;
          ring[(d + t) % ring_length_] += static_cast<float>(static_cast<double>(v) * ramp[t]);
        }
      }
    }
  }
}

}  // namespace nam::linear
