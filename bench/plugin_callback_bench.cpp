// Cost of the host boundary itself: one processReplacing block through the base's
// audio callback around a plugin that does nothing, and the parameter callbacks.
#include <benchmark/benchmark.h>

#include <vector>

#include "plugin/effect_record.h"

namespace {

// Measures what the host boundary adds by driving a plugin with an almost empty process through
// the function pointers of a VST2 effect record. Both benchmarks build the record with
// create_effect from the stub host and the make factory, time only the calls in their loops, and
// send effClose last.
class NullPlugin : public mpc::Plugin {
 public:
  NullPlugin() {
    // BM_SetAndGetParameter wraps its index at this same 54, so change both together.
    for (int i = 0; i < 54; ++i) {
      add_parameter(
          {mpc::ParamKind::Float, "p" + std::to_string(i), "P", "dB", -24.0f, 12.0f, 0.0f, 1.0f, false, 1, true, {}});
    }
  }
  void process(const mpc::ProcessContext& context) TQ_NONBLOCKING override {
    benchmark::DoNotOptimize(context.outputs[0][0]);
  }
};

mpc::Plugin* make() { return new NullPlugin(); }

vst2::TimeInfo g_time{};
// Zero answers every opcode except version and time; g_time is static, so the pointer handed out
// stays valid between calls.
intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == vst2::audioMasterVersion) return 2400;
  if (opcode == vst2::audioMasterGetTime) return reinterpret_cast<intptr_t>(&g_time);
  return 0;
}

void BM_ProcessReplacingOverhead(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  vst2::Effect* e = mpc::create_effect(&host, &make);
  // The block size goes in before effMainsChanged with value 1 switches processing on.
  e->dispatcher(e, vst2::effSetBlockSize, 0, frames, nullptr, 0.0f);
  e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  std::vector<float> in(frames, 0.1f), out_l(frames), out_r(frames);
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out_l.data(), out_r.data()};
  for (auto _ : state) e->processReplacing(e, ins, outs, frames);
  state.SetItemsProcessed(state.iterations() * frames);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}
BENCHMARK(BM_ProcessReplacingOverhead)->Arg(32)->Arg(128)->Arg(512);

void BM_SetAndGetParameter(benchmark::State& state) {
  vst2::Effect* e = mpc::create_effect(&host, &make);
  float v = 0.0f;
  int32_t i = 0;
  for (auto _ : state) {
    e->setParameter(e, i, v);
    benchmark::DoNotOptimize(e->getParameter(e, i));
    i = (i + 1) % 54;
    // Stepping by 0.01 and restarting once past 1 makes each call send a different value from the
    // one before.
    v = v > 1.0f ? 0.0f : v + 0.01f;
  }
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}
BENCHMARK(BM_SetAndGetParameter);

}  // namespace
