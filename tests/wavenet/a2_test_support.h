/*
 * Builds A2 test inputs and computes the output expected from them. One weight order ties the code
 * together: input gains, then per layer the convolution, its bias, the condition gains, the 1x1
 * matrix and its bias, then the head taps, head bias and head scale. The count, the random
 * generator and the Reference constructor each walk that order, so a change to one must be made in
 * all three. Reference then takes samples one at a time, in order, and keeps the history itself.
 */
#pragma once
// Helpers shared by the A2 tests: the A2 config document, seeded weight lists and
// a plain frame-by-frame reference of the same network (full histories, doubles,
// no rings), written straight from the WaveNet arithmetic.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "wavenet/a2_shape.h"

namespace a2test {

inline int weight_count(int ch) {
  int n = ch;
  // The 3 * ch covers the convolution bias, the condition gains and the 1x1 bias. With ch = 3 and
  // a kernel of 6, a layer adds 54 + 9 + 9 = 72.
  for (int l = 0; l < nam::a2::kA2Layers; ++l) n += ch * ch * nam::a2::a2_kernel_sizes[l] + 3 * ch + ch * ch;
  return n + 16 * ch + 2;
}

// The "config" object of an A2 document with `ch` channels.
inline nlohmann::json config_json(int ch) {
  using nlohmann::json;
  json act = json::array();
  for (int i = 0; i < nam::a2::kA2Layers; ++i) act.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
  // The literal 23 used below must equal kA2Layers, or the activation list would differ in length
  // from the others.
  json L = {{"input_size", 1},
            {"condition_size", 1},
            {"channels", ch},
            {"bottleneck", ch},
            {"kernel_sizes", std::vector<int>(nam::a2::a2_kernel_sizes, nam::a2::a2_kernel_sizes + 23)},
            {"dilations", std::vector<int>(nam::a2::a2_dilations, nam::a2::a2_dilations + 23)},
            {"activation", act},
            {"gating_mode", std::vector<std::string>(23, "none")},
            {"layer1x1", {{"active", true}, {"groups", 1}}},
            {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
  // Reference ignores this 0.5 and scales by the last entry of the weight list.
  return json{{"layers", json::array({L})}, {"head_scale", 0.5}, {"in_channels", 1}};
}

// A whole ".nam" document around config_json.
inline nlohmann::json document_json(int ch, const std::vector<float>& weights) {
  return nlohmann::json{{"version", "0.6.0"},
                        {"architecture", "WaveNet"},
                        {"config", config_json(ch)},
                        {"weights", weights},
                        {"sample_rate", 48000}};
}

// Seeded weights small enough that 23 residual layers stay in range.
inline std::vector<float> random_weights(int ch, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> w;
  // The bound shrinks as more inputs are summed: ch = 6 gives 0.6 / 6 = 0.1.
  const float conv = 0.6f / std::sqrt(6.0f * ch);
  const float mix = 0.5f;
  const float l1 = 0.4f / std::sqrt(static_cast<float>(ch));
  for (int i = 0; i < ch; ++i) w.push_back(dist(rng));
  for (int l = 0; l < nam::a2::kA2Layers; ++l) {
    const int K = nam::a2::a2_kernel_sizes[l];
    for (int i = 0; i < ch * ch * K; ++i) w.push_back(conv * dist(rng));
    for (int i = 0; i < ch; ++i) w.push_back(0.1f * dist(rng));
    for (int i = 0; i < ch; ++i) w.push_back(mix * dist(rng));
    for (int i = 0; i < ch * ch; ++i) w.push_back(l1 * dist(rng));
    for (int i = 0; i < ch; ++i) w.push_back(0.1f * dist(rng));
  }
  for (int i = 0; i < 16 * ch; ++i) w.push_back(0.2f * dist(rng));
  w.push_back(0.05f);  // head bias
  w.push_back(0.8f);   // head scale
  return w;
}

// Frame-by-frame reference with unbounded histories.
class Reference {
 public:
  Reference(int ch, const std::vector<float>& w) : ch_(ch) {
    size_t pos = 0;
    // A list that is too short throws std::out_of_range; surplus entries go unnoticed.
    auto next = [&]() { return static_cast<double>(w.at(pos++)); };
    rechannel_.resize(ch);
    for (auto& v : rechannel_) v = next();
    for (int l = 0; l < nam::a2::kA2Layers; ++l) {
      Layer L;
      L.K = nam::a2::a2_kernel_sizes[l];
      L.d = nam::a2::a2_dilations[l];
      L.conv.resize(static_cast<size_t>(ch * ch * L.K));  // [i][j][k]
      for (auto& v : L.conv) v = next();
      L.bias.resize(ch);
      for (auto& v : L.bias) v = next();
      L.mix.resize(ch);
      for (auto& v : L.mix) v = next();
      L.l1.resize(static_cast<size_t>(ch * ch));  // [i][j]
      for (auto& v : L.l1) v = next();
      L.l1b.resize(ch);
      for (auto& v : L.l1b) v = next();
      layers_.push_back(std::move(L));
    }
    head_.resize(static_cast<size_t>(16 * ch));  // [j][k]
    for (auto& v : head_) v = next();
    head_bias_ = next();
    head_scale_ = next();
  }

  double step(double input) {
    const int ch = ch_;
    // Rounding to float first drops the precision a single-precision input could not carry.
    const double u = static_cast<double>(static_cast<float>(input));
    std::vector<double> x(ch), h(ch, 0.0);
    for (int i = 0; i < ch; ++i) x[i] = rechannel_[i] * u;
    for (Layer& L : layers_) {
      // Appended before t is computed, so t indexes the current frame.
      L.hist.insert(L.hist.end(), x.begin(), x.end());
      const long t = static_cast<long>(L.hist.size() / ch) - 1;
      std::vector<double> a(ch);
      for (int i = 0; i < ch; ++i) {
        double z = L.bias[i] + L.mix[i] * u;
        for (int k = 0; k < L.K; ++k) {
          // The last tap reads the current frame: with K = 3 and d = 4, the taps read t-8, t-4 and
          // t. The index is signed because early frames reach below 0, and skipping those equals a
          // silent past.
          const long s = t - static_cast<long>(L.K - 1 - k) * L.d;
          if (s < 0) continue;
          for (int j = 0; j < ch; ++j) z += L.conv[(i * ch + j) * L.K + k] * L.hist[s * ch + j];
        }
        a[i] = z < 0 ? 0.01 * z : z;
        // The head sums the activations, taken before the 1x1.
        h[i] += a[i];
      }
      // Runs after the loop above because each output mixes all of a.
      for (int i = 0; i < ch; ++i) {
        double r = L.l1b[i];
        for (int j = 0; j < ch; ++j) r += L.l1[i * ch + j] * a[j];
        x[i] += r;
      }
    }
    head_hist_.insert(head_hist_.end(), h.begin(), h.end());
    const long t = static_cast<long>(head_hist_.size() / ch) - 1;
    double y = head_bias_;
    for (int k = 0; k < 16; ++k) {
      // At t = 3, taps 0 to 11 are skipped and tap 15 reads frame 3.
      const long s = t - 15 + k;
      if (s < 0) continue;
      for (int j = 0; j < ch; ++j) y += head_[j * 16 + k] * head_hist_[s * ch + j];
    }
    // The scale applies to the bias too.
    return head_scale_ * y;
  }

 private:
  struct Layer {
    int K = 0, d = 0;
    // hist is flat, ch values per frame, and grows with each step.
    std::vector<double> conv, bias, mix, l1, l1b, hist;
  };
  int ch_;
  std::vector<double> rechannel_;
  std::vector<Layer> layers_;
  std::vector<double> head_;
  double head_bias_ = 0, head_scale_ = 1;
  std::vector<double> head_hist_;
};

}  // namespace a2test
