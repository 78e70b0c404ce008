// Throughput of the dilated and pointwise convolutions on the block sizes the
// plugin uses. "frames/s" is the number of frames one layer processes per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/conv1d.h"
#include "engine/conv1x1.h"

namespace {

std::vector<float> weights(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = 0.01f * static_cast<float>((i * 37) % 101) - 0.5f;
  return w;
}

// Sizes the layer for the block and processes blocks of random input.
template <typename Layer>
void run_blocks(benchmark::State& state, Layer& conv, int input_rows, int block) {
  conv.set_max_buffer_size(block);
  const Eigen::MatrixXf input = Eigen::MatrixXf::Random(input_rows, block);
  for (auto _ : state) {
    conv.process(input, block);
    benchmark::DoNotOptimize(conv.get_output().data());
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * block, benchmark::Counter::kIsRate);
}

// Args: channels, kernel size, dilation, block frames, groups.
void BM_Conv1D(benchmark::State& state) {
  const int ch = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const int dilation = static_cast<int>(state.range(2)), block = static_cast<int>(state.range(3));
  const int groups = static_cast<int>(state.range(4));
  nam::Conv1D conv(ch, ch, k, true, dilation, groups);
  const auto w = weights(static_cast<size_t>(ch * ch * k + ch));
  nam::WeightCursor cursor(w);
  conv.set_weights(cursor);
  run_blocks(state, conv, ch, block);
}
BENCHMARK(BM_Conv1D)
    ->ArgNames({"ch", "K", "dil", "block", "groups"})
    ->Args({16, 3, 1, 64, 1})
    ->Args({16, 3, 512, 64, 1})
    ->Args({16, 3, 1, 64, 16})
    ->Args({16, 3, 512, 64, 16});

// Args: in, out, block frames.
void BM_Conv1x1(benchmark::State& state) {
  const int in = static_cast<int>(state.range(0)), out = static_cast<int>(state.range(1));
  const int block = static_cast<int>(state.range(2));
  nam::Conv1x1 conv(in, out, true, 1);
  const auto w = weights(static_cast<size_t>(in * out + out));
  nam::WeightCursor cursor(w);
  conv.set_weights(cursor);
  run_blocks(state, conv, in, block);
}
BENCHMARK(BM_Conv1x1)->ArgNames({"in", "out", "block"})->Args({16, 16, 64})->Args({16, 16, 512});

}  // namespace
