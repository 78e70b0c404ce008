// Per-sample cost of the LSTM: hidden size 16 (the common size), one and two
// layers, in blocks of 64 frames. items_per_second is frames per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/lstm.h"

namespace {

void BM_LSTM(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  const int hidden = static_cast<int>(state.range(1));
  constexpr int kBlock = 64;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  std::vector<float> weights(static_cast<size_t>(nam::lstm::expected_weight_count(layers, 1, hidden, 1)));
  for (auto& w : weights) w = dist(rng);
  nam::lstm::LSTM model(1, 1, layers, 1, hidden, weights, 48000.0);
  model.set_prewarm_on_reset(false);
  model.Reset(48000.0, kBlock);
  std::vector<double> in(kBlock), out(kBlock);
  for (int t = 0; t < kBlock; ++t) in[t] = 0.5 * ((t * 13) % 64) / 64.0 - 0.25;
  double* ip[] = {in.data()};
  double* op[] = {out.data()};
  for (auto _ : state) {
    model.process(ip, op, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_LSTM)->Args({1, 16})->Args({2, 16})->Args({1, 32});

}  // namespace
