#pragma once
// Helpers shared by the impulse-response tests: run a model over whole signals
// in host-sized blocks, and a plain direct convolution in double as reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/dsp.h"

namespace tq::test {

using Signal = std::vector<double>;

// Runs `model` over the input channels in blocks of `block` frames (the last
// may be shorter); returns one output signal per output channel.
inline std::vector<Signal> run_in_blocks(nam::DSP& model, const std::vector<Signal>& in, int block) {
  const size_t frames = in[0].size();
  std::vector<Signal> out(static_cast<size_t>(model.out_channels()), Signal(frames));
  std::vector<double*> ip(in.size()), op(out.size());
  for (size_t t = 0; t < frames; t += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - t));
    for (size_t c = 0; c < in.size(); ++c) ip[c] = const_cast<double*>(in[c].data()) + t;
    for (size_t c = 0; c < out.size(); ++c) op[c] = out[c].data() + t;
    model.process(ip.data(), op.data(), n);
  }
  return out;
}

// y[t] += sum_k h[k] x[t - k] for t < y.size(), in double; zero input samples
// are skipped, so sparse inputs through long responses stay cheap.
inline void add_convolution(const Signal& x, const std::vector<float>& h, Signal& y) {
  const size_t frames = y.size();
  for (size_t t = 0; t < x.size() && t < frames; ++t) {
    const double v = x[t];
    if (v == 0.0) continue;
    const size_t n = std::min(h.size(), frames - t);
    for (size_t k = 0; k < n; ++k) y[t + k] += v * static_cast<double>(h[k]);
  }
}

// Deterministic test signal: a dense burst of noise followed by sparse impulses
// of random height at random times, so every tap meets both.
inline Signal burst_and_impulses(size_t frames, size_t burst, int impulses, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Signal x(frames, 0.0);
  const size_t start = std::min<size_t>(37, frames);
  for (size_t t = start; t < std::min(frames, start + burst); ++t) x[t] = u(rng);
  for (int i = 0; i < impulses; ++i) x[rng() % frames] = u(rng);
  return x;
}

// A cabinet-like response: decaying noise, deterministic.
inline std::vector<float> decaying_noise(size_t taps, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.f, 1.f);
  std::vector<float> h(taps);
  for (size_t t = 0; t < taps; ++t)
    h[t] = n(rng) * 0.3f * static_cast<float>(std::exp(-4.0 * static_cast<double>(t) / static_cast<double>(taps)));
  return h;
}

inline double max_abs(const Signal& x) {
  double m = 0.0;
  for (double v : x) m = std::max(m, std::abs(v));
  return m;
}

inline double max_abs_diff(const Signal& a, const Signal& b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

}  // namespace tq::test
