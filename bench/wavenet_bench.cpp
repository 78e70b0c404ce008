// The usual two-array WaveNet (16 then 8 channels, kernel 3, dilations 1 to 512),
// non-gated Tanh and gated, in blocks of 64 frames at 48 kHz.
//
// Counters: frames_per_second and realtime_factor (frames per second / 48000).
// Instructions per sample: the *_Fixed runs have a fixed iteration count, so
//   valgrind --tool=callgrind --toggle-collect='nam::wavenet::WaveNet::process*'
//       bench_wavenet_bench --benchmark_filter='Fixed/gated:0/fasttanh:0'
// divided by (iterations x 64) gives a repeatable figure on a shared machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "wavenet/wavenet_config.h"

namespace {

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;

nlohmann::json standard_config(bool gated, const char* activation) {
  const nlohmann::json dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  auto array = [&](int input, int channels, int head, bool bias) {
    return nlohmann::json{{"input_size", input}, {"condition_size", 1},    {"channels", channels},
                          {"kernel_size", 3},    {"dilations", dilations}, {"activation", activation},
                          {"gated", gated},      {"head_size", head},      {"head_bias", bias}};
  };
  return {{"layers", {array(1, 16, 8, false), array(16, 8, 1, true)}}, {"head", nullptr}, {"head_scale", 0.02}};
}

// Weight count of the fixed structure above (head scale included).
int standard_weight_count(bool gated) {
  auto array = [&](int input, int channels, int head, bool bias) {
    const int conv_out = gated ? 2 * channels : channels;
    const int layer = conv_out * channels * 3 + conv_out + conv_out + channels * channels + channels;
    return input * channels + 10 * layer + channels * head + (bias ? head : 0);
  };
  return array(1, 16, 8, false) + array(16, 8, 1, true) + 1;
}

std::unique_ptr<nam::DSP> make_model(bool gated, const char* activation) {
  std::mt19937 rng(1234);
  std::normal_distribution<float> normal(0.0f, 0.2f);
  std::vector<float> weights(static_cast<size_t>(standard_weight_count(gated)));
  for (float& w : weights) w = normal(rng);
  nam::wavenet::WaveNetConfig config = nam::wavenet::parse_wavenet_config(standard_config(gated, activation), kRate);
  std::unique_ptr<nam::DSP> model = config.create(weights, kRate);
  // No prewarm, so that a callgrind count holds only the measured blocks.
  model->set_prewarm_on_reset(false);
  model->Reset(kRate, kBlock);
  return model;
}

void run(benchmark::State& state) {
  const bool gated = state.range(0) != 0;
  std::unique_ptr<nam::DSP> model = make_model(gated, state.range(1) != 0 ? "Fasttanh" : "Tanh");
  std::vector<double> in(kBlock), out(kBlock);
  for (int t = 0; t < kBlock; ++t) in[static_cast<size_t>(t)] = 0.3 * std::sin(0.05 * t);
  double* in_ptr = in.data();
  double* out_ptr = out.data();
  for (auto _ : state) {
    model->process(&in_ptr, &out_ptr, kBlock);
    benchmark::DoNotOptimize(out_ptr[0]);
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["realtime_factor"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_WaveNetStandard(benchmark::State& state) { run(state); }
// fasttanh:1 swaps the libm tanh for the rational Fasttanh: the difference is
// the cost of one tanhf call per activation.
BENCHMARK(BM_WaveNetStandard)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"gated", "fasttanh"});

void BM_WaveNetStandard_Fixed(benchmark::State& state) { run(state); }
BENCHMARK(BM_WaveNetStandard_Fixed)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"gated", "fasttanh"})->Iterations(1000);

}  // namespace
