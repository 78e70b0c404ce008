// Cost of VelloxTonequarry's block (input level, mono sum, gate, output level,
// clipper) per host block, gate on and off, and of the state requests.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "plugin/parameter_table.h"
#include "plugin/vellox_tonequarry.h"

namespace {

// Times direct calls on the plugin object, with no host record in between: audio blocks, a state
// save and restore, and one text request. BM_Block sets the sample rate, block size and parameters
// before resume, then feeds the same sine block to every timed call, so setup stays out of the
// measurement.
void BM_Block(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  mpc::VelloxTonequarry p("/nonexistent/tq-bench");
  p.sample_rate = 48000.0;
  p.block_size = frames;
  p.set_plain(mpc::kParamGate, state.range(1) ? -50.0f : -80.0f);
  p.set_plain(mpc::kParamInput, 6.0f);
  p.resume();
  std::vector<float> l(frames), r(frames), out_l(frames), out_r(frames);
  for (int32_t i = 0; i < frames; ++i) l[i] = r[i] = 0.7f * std::sin(0.03f * static_cast<float>(i));
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {out_l.data(), out_r.data()};
  for (auto _ : state) {
    p.audio_callback(ins, outs, frames);
    benchmark::DoNotOptimize(out_l.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
// Four block sizes times two gate settings make eight runs; a second argument of 1 sets the gate
// parameter to -50, and 0 sets it to -80.
BENCHMARK(BM_Block)->ArgsProduct({{64, 128, 512, 4096}, {0, 1}})->ArgNames({"frames", "gate"});

void BM_GetSetChunk(benchmark::State& state) {
  mpc::VelloxTonequarry p("/nonexistent/tq-bench");
  for (auto _ : state) {
    // The bytes go back into the plugin that produced them, so one iteration covers both
    // directions.
    const std::vector<uint8_t>& c = p.get_chunk();
    benchmark::DoNotOptimize(p.set_chunk(c.data(), c.size()));
  }
}
BENCHMARK(BM_GetSetChunk);

void BM_Descriptor(benchmark::State& state) {
  mpc::VelloxTonequarry p("/nonexistent/tq-bench");
  const char* text = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(p.mpcs_request(1, &text));
}
BENCHMARK(BM_Descriptor);

}  // namespace
