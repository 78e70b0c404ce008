/*
 * Builds a stereo reverb from a mono sum: pre-delay, four all-pass diffusers in series, then eight
 * delay lines that feed each other through a sign matrix. Each frame reads all the lines at slowly
 * swung delays, damps and scales them, takes the wet signal from them, and writes the mixed sums
 * back with the new input. An optional shimmer path returns the wet signal an octave up into that
 * input. prepare() must run before anything else, since it allocates the cells that the diffuser
 * pointers refer to; setup() then designs lengths and gains per block.
 */
#include "plugin/effects/reverb_section.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/lfo_phase.h"

namespace mpc {

namespace {

// Lengths in samples at 44.1 kHz, all different primes, so that the lines' echoes seldom coincide.
constexpr int32_t kBase[ReverbSection::kLines] = {1087, 1283, 1481, 1627, 1823, 2017, 2237, 2459};
constexpr int32_t kDiffuserBase[ReverbSection::kDiffusers] = {142, 107, 379, 277};
const Float4 kSign4[2] = {{1.0f, -1.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, -1.0f, -1.0f}};

struct ReverbType {
  float size;
  float diffusion;
  bool shimmer;
};
constexpr ReverbType kTypes[4] = {
    {0.42f, 0.55f, false}, {1.0f, 0.62f, false}, {0.68f, 0.7f, false}, {1.2f, 0.62f, true}};

float limit(float d, float hi) TQ_NONBLOCKING { return std::min(std::max(d, 1.0f), hi); }

// v & (v - 1) clears the lowest set bit, so the loop runs once per bit: 6 goes to 4, then to 0,
// giving 2.
int32_t bit_count(int32_t v) TQ_NONBLOCKING {
  int32_t n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

}  // namespace

// The sign is the parity of the shared bits: (3, 1) shares one and gives -1, (3, 3) shares two and
// gives +1. Any two different rows are orthogonal.
float ReverbSection::hadamard(int32_t k, int32_t j) TQ_NONBLOCKING { return (bit_count(k & j) & 1) ? -1.0f : 1.0f; }

void ReverbSection::prepare(float fs) {
  fs_ = fs;
  const double g = static_cast<double>(fs) / 44100.0;
  line_wrap_ = 15;
  int32_t cells = 0;
  for (int32_t k = 0; k < kLines; ++k) {
    const int32_t a = static_cast<int32_t>(g * kBase[k] * 1.45);
    // The largest delay is a + 16 and interpolation also reads the cell one older, so a + 18 cells
    // are enough.
    const int32_t size = DelayLine::pow2_size(a + 18);
    line_offset4_[k / 4][k % 4] = cells;
    line_mask4_[k / 4][k % 4] = size - 1;
    line_max_[k / 4][k % 4] = static_cast<float>(a + 16);
    // The shared index wraps at the largest ring. Every smaller power of two divides that size, so
    // the masked positions stay continuous through the wrap.
    line_wrap_ = std::max(line_wrap_, size - 1);
    cells += size;
  }
  line_cells_.assign(static_cast<size_t>(cells), 0.0f);
  const int32_t pre = line_samples(0.26, fs);
  predelay_.prepare(pre + 10, pre + 8);
  // At least one sample: below 16 Hz the window would be none, and the pitch
  // phase's step (one over it) infinite.
  window_ = std::max(line_samples(0.065, fs), 1);
  pitch_.prepare(window_ + 10, window_ + 8);
  size_t diffuser_cells = 0;
  for (int32_t i = 0; i < kDiffusers; ++i) {
    diffusers_[i].length = static_cast<int32_t>(g * kDiffuserBase[i]) + 1;
    diffuser_cells += static_cast<size_t>(diffusers_[i].length);
  }
  diffuser_cells_.assign(diffuser_cells, 0.0f);
  // Pointers are handed out only after the assign above, which may move the storage.
  float* next = diffuser_cells_.data();
  for (Diffuser& d : diffusers_) {
    d.buf = next;
    next += d.length;
  }
  shimmer_hp_k_ = one_pole_coef(20.0f, fs);
  // No network designed for this rate yet.
  last_scale_ = last_rt_ = last_fd_ = -1.0f;
  for (int32_t j = 0; j < kLines; ++j) {
    for (int32_t k = 0; k < kLines; ++k) mixer_[j][k / 4][k % 4] = hadamard(k, j);
  }
  reset();
}

void ReverbSection::clear_lines() TQ_NONBLOCKING {
  std::fill(line_cells_.begin(), line_cells_.end(), 0.0f);
  line_write_ = 0;
}

void ReverbSection::reset() TQ_NONBLOCKING {
  clear_lines();
  predelay_.clear();
  pitch_.clear();
  std::fill(diffuser_cells_.begin(), diffuser_cells_.end(), 0.0f);
  for (Diffuser& d : diffusers_) d.index = 0;
  damp_[0] = damp_[1] = splat4(0.0f);
  lfo_phase_ = 0.0f;
  pitch_phase_ = 0.0f;
  last_shimmer_ = 0.0f;
  shimmer_hp_ = 0.0f;
  smoothed_mix_ = 0.0f;
}

void ReverbSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Reverb& v = settings.reverb;
  const ReverbType& type = kTypes[std::min(std::max(v.type, 0), 3)];
  // Size 0 to 1 maps to 0.5 to 1.5 times the type's own size; a negative size counts as 0.
  const float scale = (v.size < 0.0f ? 0.5f : std::min(v.size, 1.0f) + 0.5f) * type.size;
  const float rt = std::min(std::max(v.decay, 0.1f), 30.0f) * fs_;
  // The gains cost eight powers: only when the network changes.
  if (scale != last_scale_ || rt != last_rt_) {
    last_scale_ = scale;
    last_rt_ = rt;
    for (int32_t k = 0; k < kLines; ++k) {
      const float length =
          std::min(scale * (fs_ / 44100.0f) * static_cast<float>(kBase[k]), line_max_[k / 4][k % 4] - 2.0f);
      length4_[k / 4][k % 4] = length;
      // Gives 60 dB of decay after rt samples whatever the line's length: 1087 samples at 2 s and
      // 44.1 kHz give about 0.918 per pass.
      gain4_[k / 4][k % 4] = std::pow(10.0f, -3.0f * length / rt);
    }
    // The swing is at most 5 samples; with room on both sides the limits are idle.
    in_range_ = true;
    for (int32_t k = 0; k < kLines; ++k) {
      const float length = length4_[k / 4][k % 4];
      in_range_ = in_range_ && length >= 7.0f && length + 6.0f <= line_max_[k / 4][k % 4];
    }
  }
  const float fd = v.damping < 500.0f ? 500.0f : std::min(v.damping, 18000.0f);
  if (fd != last_fd_) {
    last_fd_ = fd;
    kd_ = one_pole_coef(fd, fs_);
  }
  // Milliseconds to samples. The cap of 250 ms stays below the 260 ms that prepare() sized the
  // line for.
  predelay_samples_ = std::max(fs_ * 0.001f * std::min(std::max(v.predelay, 0.0f), 250.0f), 1.0f);
  diffusion_ = type.diffusion;
  shimmer_ = type.shimmer ? clamp01(v.shimmer) : 0.0f;
  lfo_increment_ = 0.31f / fs_;
  // One minus the pitch ratio of 2: the read delay shrinks by one sample per frame, so the tap
  // plays at double speed, an octave up.
  pitch_increment_ = (1.0f - 2.0f) / static_cast<float>(window_);
  mix_ = v.mix;
  // The diffusers, the network LFO and the pitch phase run on across start-ups.
  if (start_up) {
    clear_lines();
    predelay_.clear();
    pitch_.clear();
    damp_[0] = damp_[1] = splat4(0.0f);
    last_shimmer_ = 0.0f;
    shimmer_hp_ = 0.0f;
    // Starts at the full mix, whereas reset() lets it fade in from dry.
    smoothed_mix_ = mix_;
  }
}

__attribute__((always_inline)) inline void ReverbSection::frame(float& l, float& r) TQ_NONBLOCKING {
  predelay_.write((l + r) * 0.5f);
  float x = predelay_.read(std::min(predelay_samples_, static_cast<float>(predelay_.max_delay())));

  for (Diffuser& d : diffusers_) {
    // All-pass with the cell as its only store: the old value must be read before it is
    // overwritten. The length is not a power of two, hence the compare instead of a mask.
    float& cell = d.buf[d.index];
    const float y = cell - diffusion_ * x;
    cell = x + diffusion_ * y;
    if (++d.index == d.length) d.index = 0;
    x = y;
  }

  lfo_phase_ = wrap_phase(lfo_phase_ + lfo_increment_);
  // Both LFO taps in two lanes; the phase lies in [0, 1), so one subtraction wraps.
  const Float4 p = {lfo_phase_, lfo_phase_ + 0.33f, 0.0f, 0.0f};
  const Float4 t = splat4(1.0f) - splat4(2.0f) * select4(p >= splat4(1.0f), p - splat4(1.0f), p);
  // 4t(1 - |t|) approximates a sine peaking at 1 for t = 0.5, so the swing stays within 5 samples.
  const Float4 m = splat4(5.0f) * (splat4(4.0f) * t * (splat4(1.0f) - abs4(t)));
  // m2, m1, -m2, -m1 (GCC before 12 has only its own spelling of the shuffle)
#if defined(__clang__)
  const Float4 swing = __builtin_shufflevector(m, -m, 1, 0, 5, 4);
#else
  const Float4 swing = __builtin_shuffle(m, -m, Int4{1, 0, 5, 4});
#endif

  // Network read, all eight lines before any write.
  alignas(16) int32_t at[kLines];
  alignas(16) int32_t before[kLines];
  alignas(16) int32_t slot[kLines];
  alignas(16) float a[kLines];
  alignas(16) float b[kLines];
  Float4 frac[2];
  const Int4 write = {line_write_, line_write_, line_write_, line_write_};
  for (int32_t h = 0; h < 2; ++h) {
    const Float4 swung = length4_[h] + swing;
    const Float4 d = in_range_ ? swung : min4(max4(swung, splat4(1.0f)), line_max_[h]);
    // Delays are positive, so truncation is the floor and frac lies in [0, 1).
    const Int4 whole = __builtin_convertvector(d, Int4);
    frac[h] = d - __builtin_convertvector(whole, Float4);
    // The mask also wraps negative differences: write 3 less 10 is -7, which a mask of 2047 turns
    // into 2041.
    const Int4 i = (write - whole) & line_mask4_[h];
    const Int4 i1 = line_offset4_[h] + ((i - Int4{1, 1, 1, 1}) & line_mask4_[h]);
    const Int4 i0 = line_offset4_[h] + i;
    const Int4 w = line_offset4_[h] + (write & line_mask4_[h]);
    std::memcpy(at + 4 * h, &i0, sizeof i0);
    std::memcpy(before + 4 * h, &i1, sizeof i1);
    std::memcpy(slot + 4 * h, &w, sizeof w);
  }
  const float* cells = line_cells_.data();
  for (int32_t k = 0; k < kLines; ++k) {
    a[k] = cells[at[k]];
    b[k] = cells[before[k]];
  }
  Float4 o[2];
  for (int32_t h = 0; h < 2; ++h) {
    Float4 va, vb;
    std::memcpy(&va, a + 4 * h, sizeof va);
    std::memcpy(&vb, b + 4 * h, sizeof vb);
    const Float4 v = va + (vb - va) * frac[h];
    // A low-pass inside the loop: highs lose a little more on each pass, while DC passes
    // unchanged.
    damp_[h] = flush4(damp_[h] + splat4(kd_) * (v - damp_[h]));
    o[h] = gain4_[h] * damp_[h];
  }
  alignas(16) float oj[kLines];
  std::memcpy(oj, o, sizeof oj);
  // Even lines make the left output and odd ones the right, with alternating signs.
  const float wl = 0.5f * (oj[0] - oj[2] + oj[4] - oj[6]);
  const float wr = 0.5f * (oj[1] - oj[3] + oj[5] - oj[7]);

  if (shimmer_ > 0.0f) {
    pitch_.write((wl + wr) * 0.5f);
    pitch_phase_ = wrap_phase(pitch_phase_ + pitch_increment_);
    // The second tap runs half a window away. The weights sin^2 and cos^2 sum to 1, and each tap
    // is silent at the moment its phase wraps and its delay jumps.
    const float q = wrap_phase(pitch_phase_ + 0.5f);
    const float w = static_cast<float>(window_);
    const float hi = static_cast<float>(pitch_.max_delay());
    const float a = std::sin(3.14159265358979f * pitch_phase_);
    const float b = std::sin(3.14159265358979f * q);
    const float s =
        a * a * pitch_.read(limit(w * pitch_phase_ + 1.0f, hi)) + b * b * pitch_.read(limit(w * q + 1.0f, hi));
    last_shimmer_ = flush(s);
    shimmer_hp_ = flush(shimmer_hp_ + shimmer_hp_k_ * (last_shimmer_ - shimmer_hp_));
    // Subtracting the low-passed copy is the high-pass. The result joins the network's input, so
    // what recirculates climbs another octave each time round.
    x = x + pade_tanh(shimmer_ * (last_shimmer_ - shimmer_hp_) * 1.1f);
  }

  // Network write: the injection with its sign pattern plus the mixed outputs,
  // each sum taken over j in order as the matrix form does. Rows 4..7 repeat
  // rows 0..3 over the first four columns, so they share those partial sums.
  const float u = 0.35f * x;
  alignas(16) float in[kLines];
  // mixer_[j] is a column, so this sums column times output for four rows at once.
  Float4 head = mixer_[0][0] * splat4(oj[0]);
  for (int32_t j = 1; j < 4; ++j) head += mixer_[j][0] * splat4(oj[j]);
  for (int32_t h = 0; h < 2; ++h) {
    Float4 sum = head;
    for (int32_t j = 4; j < kLines; ++j) sum += mixer_[j][h] * splat4(oj[j]);
    // 0.35355338 is 1 / sqrt(8), which makes the matrix orthonormal: mixing keeps the energy, and
    // the decay is left to the line gains and the damping. The tanh restrains loud build-up.
    const Float4 v = pade_tanh4(kSign4[h] * splat4(u) + splat4(0.35355338f) * sum);
    std::memcpy(in + 4 * h, &v, sizeof v);
  }
  float* out = line_cells_.data();
  for (int32_t k = 0; k < kLines; ++k) out[slot[k]] = in[k];
  line_write_ = (line_write_ + 1) & line_wrap_;

  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;
  // A crossfade: mix 0 leaves the input, mix 1 leaves only the wet signal times 2.2.
  l = l + smoothed_mix_ * (2.2f * wl - l);
  r = r + smoothed_mix_ * (2.2f * wr - r);
}

void ReverbSection::process(float& l, float& r) TQ_NONBLOCKING { frame(l, r); }

void ReverbSection::process(float* __restrict left, float* __restrict right, int32_t n) __restrict TQ_NONBLOCKING {
  for (int32_t i = 0; i < n; ++i) frame(left[i], right[i]);
}

}  // namespace mpc
