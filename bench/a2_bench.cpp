// A2 fast models against the same documents run through the general WaveNet
// (the document without "bottleneck", which the A2 matcher refuses), at blocks
// of 64 and 128 frames. Reports frames per second. On x86 the 8-channel model
// runs its AVX2/FMA layers when the CPU has them, else the SSE2 ones.
//
// Instructions per sample: set A2_BENCH_ITERATIONS to fix the iteration count
// and run under callgrind, collecting only inside the timed loop's calls:
//   A2_BENCH_ITERATIONS=40 valgrind --tool=callgrind --collect-atstart=no
//     '--toggle-collect=*measured_process*' bench_a2_bench
//     --benchmark_filter=^a2_fast/8/64/
// then divide the total by iterations x block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/model_data.h"
#include "engine/nam_file.h"
#include "tests/wavenet/a2_test_support.h"

namespace {

std::unique_ptr<nam::DSP> build(int ch, bool general) {
  nlohmann::json doc = a2test::document_json(ch, a2test::random_weights(ch, 1234u + static_cast<uint32_t>(ch)));
  if (general) doc["config"]["layers"][0].erase("bottleneck");
  nam::ModelData data;
  return nam::create_model_from_json(doc, data);
}

// The one call the instruction counts collect (prewarm runs process too).
__attribute__((noinline)) void measured_process(nam::DSP& model, double** in, double** out, int n) {
  model.process(in, out, n);
}

void run_model(benchmark::State& state, int ch, bool general, int block) {
  auto model = build(ch, general);
  model->Reset(48000.0, block);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(-0.5, 0.5);
  std::vector<double> in(static_cast<size_t>(block)), out(static_cast<size_t>(block));
  for (auto& s : in) s = d(rng);
  double* ip = in.data();
  double* op = out.data();
  for (auto _ : state) {
    measured_process(*model, &ip, &op, block);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * block;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

const bool registered = [] {
  const char* fixed = std::getenv("A2_BENCH_ITERATIONS");
  for (int ch : {3, 8}) {
    for (int block : {64, 128}) {
      for (bool general : {false, true}) {
        const std::string name =
            std::string(general ? "general_wavenet/" : "a2_fast/") + std::to_string(ch) + "/" + std::to_string(block);
        auto* b =
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { run_model(s, ch, general, block); });
        if (fixed != nullptr) b->Iterations(std::atol(fixed));
      }
    }
  }
  return true;
}();

}  // namespace
