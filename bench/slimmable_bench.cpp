// Cost of a slimmable WaveNet block at each width of the fixture, of the block
// that swaps a staged width in, and of building a width on the control thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"
#include "wavenet/slimmable_wavenet.h"

namespace {

std::unique_ptr<nam::DSP> load_fixture() {
  // The fixture next to this source, or TQ_SLIM_MODEL.
  const char* env = std::getenv("TQ_SLIM_MODEL");
  const std::string here = __FILE__;
  const std::string path =
      env ? env : here.substr(0, here.find_last_of('/') + 1) + "../tests/data/slim/slim_wavenet_a.nam";
  return nam::load_model_from_path(path);
}

constexpr int kBlock = 64;

void BM_SlimmableBlock(benchmark::State& state) {
  auto model = load_fixture();
  auto& slim = dynamic_cast<nam::slimmable_wavenet::SlimmableWavenet&>(*model);
  const double ratio = static_cast<double>(state.range(0)) / 100.0;
  slim.set_slimming(ratio);
  model->Reset(48000.0, kBlock);
  std::vector<double> in(kBlock), out(kBlock);
  for (int i = 0; i < kBlock; ++i) in[static_cast<size_t>(i)] = 0.3 * std::sin(0.1 * i);
  double* ip = in.data();
  double* op = out.data();
  for (auto _ : state) {
    model->process(&ip, &op, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.SetLabel("widths " + std::to_string(slim.active_channels()[0]) + "," +
                 std::to_string(slim.active_channels()[1]));
}
BENCHMARK(BM_SlimmableBlock)->Arg(0)->Arg(34)->Arg(50)->Arg(100);

// Building and resetting a narrower width (control thread) plus the block that
// takes it in (audio thread).
void BM_SlimmableSwitch(benchmark::State& state) {
  auto model = load_fixture();
  auto& slim = dynamic_cast<nam::slimmable_wavenet::SlimmableWavenet&>(*model);
  model->Reset(48000.0, kBlock);
  std::vector<double> in(kBlock, 0.1), out(kBlock);
  double* ip = in.data();
  double* op = out.data();
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    slim.set_slimming(narrow ? 0.0 : 1.0);
    model->process(&ip, &op, kBlock);
  }
}
BENCHMARK(BM_SlimmableSwitch);

}  // namespace
