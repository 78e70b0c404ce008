#include "plugin/effects/reverb_section.h"

#include <algorithm>
#include <cmath>

#include "plugin/effects/effect_math.h"

namespace mpc {

namespace {

constexpr int32_t kBase[ReverbSection::kLines] = {1087, 1283, 1481, 1627, 1823, 2017, 2237, 2459};
constexpr int32_t kDiffuserBase[ReverbSection::kDiffusers] = {142, 107, 379, 277};
constexpr float kSign[ReverbSection::kLines] = {1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f};

struct ReverbType {
  float size;
  float diffusion;
  bool shimmer;
};
constexpr ReverbType kTypes[4] = {{0.42f, 0.55f, false}, {1.0f, 0.62f, false}, {0.68f, 0.7f, false}, {1.2f, 0.62f, true}};

float limit(float d, float hi) TQ_NONBLOCKING { return std::min(std::max(d, 1.0f), hi); }

int32_t bit_count(int32_t v) TQ_NONBLOCKING {
  int32_t n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

}  // namespace

float ReverbSection::hadamard(int32_t k, int32_t j) TQ_NONBLOCKING { return (bit_count(k & j) & 1) ? -1.0f : 1.0f; }

void ReverbSection::prepare(float fs) {
  fs_ = fs;
  const double g = static_cast<double>(fs) / 44100.0;
  for (int32_t k = 0; k < kLines; ++k) {
    const int32_t a = static_cast<int32_t>(g * kBase[k] * 1.45);
    lines_[k].prepare(a + 18, a + 16);
  }
  const int32_t pre = line_samples(0.26, fs);
  predelay_.prepare(pre + 10, pre + 8);
  window_ = line_samples(0.065, fs);
  pitch_.prepare(window_ + 10, window_ + 8);
  for (int32_t i = 0; i < kDiffusers; ++i) {
    diffusers_[i].buf.assign(static_cast<size_t>(static_cast<int32_t>(g * kDiffuserBase[i]) + 1), 0.0f);
  }
  for (int32_t k = 0; k < kLines; ++k) {
    for (int32_t j = 0; j < kLines; ++j) mixer_[k][j] = hadamard(k, j);
  }
  reset();
}

void ReverbSection::reset() TQ_NONBLOCKING {
  for (DelayLine& line : lines_) line.clear();
  predelay_.clear();
  pitch_.clear();
  for (Diffuser& d : diffusers_) {
    std::fill(d.buf.begin(), d.buf.end(), 0.0f);
    d.index = 0;
  }
  std::fill(damp_, damp_ + kLines, 0.0f);
  lfo_phase_ = 0.0f;
  pitch_phase_ = 0.0f;
  last_shimmer_ = 0.0f;
  shimmer_hp_ = 0.0f;
  smoothed_mix_ = 0.0f;
}

void ReverbSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Reverb& v = settings.reverb;
  const ReverbType& type = kTypes[std::min(std::max(v.type, 0), 3)];
  const float scale = (v.size < 0.0f ? 0.5f : std::min(v.size, 1.0f) + 0.5f) * type.size;
  const float rt = std::min(std::max(v.decay, 0.1f), 30.0f) * fs_;
  for (int32_t k = 0; k < kLines; ++k) {
    length_[k] = std::min(scale * (fs_ / 44100.0f) * static_cast<float>(kBase[k]),
                          static_cast<float>(lines_[k].max_delay() - 2));
    gain_[k] = std::pow(10.0f, -3.0f * length_[k] / rt);
  }
  const float fd = v.damping < 500.0f ? 500.0f : std::min(v.damping, 18000.0f);
  kd_ = one_pole_coef(fd, fs_);
  predelay_samples_ = std::max(fs_ * 0.001f * std::min(std::max(v.predelay, 0.0f), 250.0f), 1.0f);
  diffusion_ = type.diffusion;
  shimmer_ = type.shimmer ? std::min(std::max(v.shimmer, 0.0f), 1.0f) : 0.0f;
  shimmer_hp_k_ = one_pole_coef(20.0f, fs_);
  lfo_increment_ = 0.31f / fs_;
  pitch_increment_ = (1.0f - 2.0f) / static_cast<float>(window_);
  mix_ = v.mix;
  // The diffusers, the network LFO and the pitch phase run on across start-ups.
  if (start_up) {
    for (DelayLine& line : lines_) line.clear();
    predelay_.clear();
    pitch_.clear();
    std::fill(damp_, damp_ + kLines, 0.0f);
    last_shimmer_ = 0.0f;
    shimmer_hp_ = 0.0f;
    smoothed_mix_ = mix_;
  }
}

void ReverbSection::process(float& l, float& r) TQ_NONBLOCKING {
  predelay_.write((l + r) * 0.5f);
  float x = predelay_.read(std::min(predelay_samples_, static_cast<float>(predelay_.max_delay())));

  for (Diffuser& d : diffusers_) {
    float& cell = d.buf[static_cast<size_t>(d.index)];
    const float y = cell - diffusion_ * x;
    cell = x + diffusion_ * y;
    if (++d.index == static_cast<int32_t>(d.buf.size())) d.index = 0;
    x = y;
  }

  lfo_phase_ = advance_phase(lfo_phase_, lfo_increment_);
  const float m1 = parabolic_sine(tri(lfo_phase_));
  const float m2 = parabolic_sine(tri(lfo_phase_ + 0.33f));
  const float swing[kLines] = {5.0f * m2, 5.0f * m1, -5.0f * m2, -5.0f * m1, 5.0f * m2, 5.0f * m1, -5.0f * m2, -5.0f * m1};

  float o[kLines];
  for (int32_t k = 0; k < kLines; ++k) {
    const float v = lines_[k].read(limit(length_[k] + swing[k], static_cast<float>(lines_[k].max_delay())));
    damp_[k] = flush(damp_[k] + kd_ * (v - damp_[k]));
    o[k] = gain_[k] * damp_[k];
  }
  const float wl = 0.5f * (o[0] - o[2] + o[4] - o[6]);
  const float wr = 0.5f * (o[1] - o[3] + o[5] - o[7]);

  if (shimmer_ > 0.0f) {
    pitch_.write((wl + wr) * 0.5f);
    pitch_phase_ = advance_phase(pitch_phase_, pitch_increment_);
    float q = pitch_phase_ + 0.5f;
    q = q - std::floor(q);
    const float w = static_cast<float>(window_);
    const float hi = static_cast<float>(pitch_.max_delay());
    const float a = std::sin(3.14159265358979f * pitch_phase_);
    const float b = std::sin(3.14159265358979f * q);
    const float s = a * a * pitch_.read(limit(w * pitch_phase_ + 1.0f, hi)) + b * b * pitch_.read(limit(w * q + 1.0f, hi));
    last_shimmer_ = flush(s);
    shimmer_hp_ = flush(shimmer_hp_ + shimmer_hp_k_ * (last_shimmer_ - shimmer_hp_));
    x = x + pade_tanh(shimmer_ * (last_shimmer_ - shimmer_hp_) * 1.1f);
  }

  const float u = 0.35f * x;
  float sum[kLines];
  for (int32_t k = 0; k < kLines; ++k) sum[k] = mixer_[k][0] * o[0];
  for (int32_t j = 1; j < kLines; ++j) {
    for (int32_t k = 0; k < kLines; ++k) sum[k] += mixer_[k][j] * o[j];
  }
  for (int32_t k = 0; k < kLines; ++k) lines_[k].write(pade_tanh(kSign[k] * u + 0.35355338f * sum[k]));

  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;
  l = l + smoothed_mix_ * (2.2f * wl - l);
  r = r + smoothed_mix_ * (2.2f * wr - r);
}

}  // namespace mpc
