// Impulse-response convolution cost at 48 kHz: CPU per sample and the worst
// single host block, for our Linear model beside zita-convolver (when the build
// has it) with the same response and block size.
//
// Counters: ns_per_sample (CPU time of the whole process, so helper threads
// count), thread_ns_per_sample (the calling thread's CPU time only, the figure
// to compare on a busy machine for single-threaded runs), worst_block_us (wall time of the slowest block), worst_block_cpu_us
// (the calling thread's CPU time in its slowest block, which preemption on a
// busy machine does not inflate) and budget_us (the block's real-time budget).
// Each run covers 20 s of audio.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "engine/linear.h"

#if defined(TQ_HAVE_ZITA)
#include <zita-convolver.h>
#endif

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 20.0;

std::vector<float> response(int taps) {
  std::mt19937 rng(42);
  std::normal_distribution<float> n(0.f, 1.f);
  std::vector<float> h(static_cast<size_t>(taps));
  for (int t = 0; t < taps; ++t)
    h[t] = n(rng) * 0.2f * std::exp(-4.0f * static_cast<float>(t) / static_cast<float>(taps));
  return h;
}

double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int64_t blocks_for(int block) { return static_cast<int64_t>(kSeconds * kRate) / block; }

// Runs `step` once per benchmark iteration and fills the counters.
template <typename Step>
void measure(benchmark::State& state, int block, Step step) {
  double worst = 0.0, worst_cpu = 0.0, thread_cpu = 0.0;
  const double cpu0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    const double t0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto a = std::chrono::steady_clock::now();
    step();
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    const double block_cpu = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    thread_cpu += block_cpu;
    worst_cpu = std::max(worst_cpu, block_cpu);
    worst = std::max(worst, dt);
  }
  const double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double samples = static_cast<double>(state.iterations()) * block;
  state.counters["ns_per_sample"] = cpu / samples * 1e9;
  state.counters["thread_ns_per_sample"] = thread_cpu / samples * 1e9;
  state.counters["worst_block_us"] = worst * 1e6;
  state.counters["worst_block_cpu_us"] = worst_cpu * 1e6;
  state.counters["budget_us"] = block / kRate * 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
}

std::vector<double> input_block(int block) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> x(static_cast<size_t>(block));
  for (double& v : x) v = u(rng);
  return x;
}

void BM_Linear(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  nam::Linear model(1, 1, taps, false, response(taps), nam::linear::LinearImplementation::automatic, kRate);
  model.Reset(kRate, block);
  std::vector<double> x = input_block(block), y(static_cast<size_t>(block));
  double* in = x.data();
  double* out = y.data();
  measure(state, block, [&] {
    model.process(&in, &out, block);
    benchmark::DoNotOptimize(out[0]);
  });
}

#if defined(TQ_HAVE_ZITA)
// zita-convolver with partitions from the block size up to `max_part`. With
// max_part equal to the block there is one level, processed in the calling
// thread; larger partitions run in zita's own threads (their CPU is counted).
void run_zita(benchmark::State& state, bool single_level) {
  const int taps = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  std::vector<float> h = response(taps);
  Convproc conv;
  const unsigned max_part = single_level ? static_cast<unsigned>(block) : static_cast<unsigned>(Convproc::MAXPART);
  if (conv.configure(1, 1, static_cast<unsigned>(taps), static_cast<unsigned>(block), static_cast<unsigned>(block),
                     max_part, 0.0f) != 0 ||
      conv.impdata_create(0, 0, 1, h.data(), 0, taps) != 0 || conv.start_process(0, 0) != 0) {
    state.SkipWithError("zita-convolver refused the configuration");
    return;
  }
  const std::vector<double> x = input_block(block);
  measure(state, block, [&] {
    float* in = conv.inpdata(0);
    for (int i = 0; i < block; ++i) in[i] = static_cast<float>(x[static_cast<size_t>(i)]);
    conv.process(true);
    benchmark::DoNotOptimize(conv.outdata(0)[0]);
  });
  conv.stop_process();
  conv.cleanup();
}

void BM_ZitaSingleThread(benchmark::State& state) { run_zita(state, true); }
void BM_ZitaThreaded(benchmark::State& state) { run_zita(state, false); }
#endif

// Iterations are per family, so each block size is its own registration.
template <int Block>
void sizes(benchmark::internal::Benchmark* b) {
  for (int taps : {2048, 8192, 48000, 240000}) b->Args({taps, Block});
  b->Iterations(blocks_for(Block))->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Linear)->Apply(sizes<64>);
BENCHMARK(BM_Linear)->Apply(sizes<128>);
// The longest response the direct path takes.
BENCHMARK(BM_Linear)->Args({1024, 64})->Iterations(blocks_for(64))->Unit(benchmark::kMicrosecond);
#if defined(TQ_HAVE_ZITA)
BENCHMARK(BM_ZitaSingleThread)->Apply(sizes<64>);
BENCHMARK(BM_ZitaSingleThread)->Apply(sizes<128>);
BENCHMARK(BM_ZitaThreaded)->Apply(sizes<64>);
BENCHMARK(BM_ZitaThreaded)->Apply(sizes<128>);
#endif
