// Cost per sample at 48 kHz of the effects around the amp, in blocks of 64: the
// compressor, drive and fuzz, the equaliser, the delay (time unit with its clipper,
// then the post chain with the make-up gain), the whole of them together, the
// same chain on the silence after a burst (tails must not cost more), and beside
// them the A2 8-channel model of tests/data/a2.
//
// Instructions per sample: set EFFECTS_BENCH_ITERATIONS to fix the iteration count
// and run under callgrind, collecting only inside the measured calls:
//   EFFECTS_BENCH_ITERATIONS=2000 valgrind --tool=callgrind --collect-atstart=no
//     '--toggle-collect=*measured_*' bench_effects_bench --benchmark_filter=^chain$
// then divide the total by iterations x 64.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"
#include "plugin/effects/effect_settings.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/post_chain.h"
#include "plugin/effects/preamp_stage.h"
#include "plugin/effects/tone_stack.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/flush_to_zero.h"

namespace {

constexpr int kBlock = 64;
constexpr float kRate = 48000.0f;

std::vector<float> noise(int n, float level) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-level, level);
  std::vector<float> v(static_cast<size_t>(n));
  for (auto& x : v) x = u(rng);
  return v;
}

mpc::EffectSettings everything_on() {
  mpc::EffectSettings s;
  s.comp_on = s.drive_on = s.fuzz_on = s.delay_on = true;
  s.comp_sustain = 6;
  s.comp_level = 5;
  s.drive_amount = 6;
  s.drive_tone = 5;
  s.drive_level = 5;
  s.fuzz_amount = 7;
  s.fuzz_bias = 5;
  s.fuzz_volume = 5;
  s.fuzz_fat = true;
  s.delay_time = 4;
  s.delay_feedback = 6;
  s.delay_mix = 4;
  return s;
}

// The chain of the block process: pedals, equaliser, post chain (after the cab).
struct Chain {
  mpc::PreampStage pre;
  mpc::ToneStack tone;
  std::unique_ptr<mpc::PostChain> post = std::make_unique<mpc::PostChain>();
  mpc::EffectSettings s = everything_on();
  std::vector<float> l = std::vector<float>(kBlock), r = std::vector<float>(kBlock);
  Chain() {
    pre.prepare(kRate);
    post->prepare(kRate);
    tone.reset();
  }
};

void run_chain(Chain& c, float* x) {
  c.pre.update(c.s);
  c.pre.process(x, kBlock);
  c.tone.update(7.0f, 4.0f, 6.0f, kRate);
  for (int i = 0; i < kBlock; ++i)
    c.l[static_cast<size_t>(i)] = c.r[static_cast<size_t>(i)] = c.tone.process_sample(x[i]);
  c.post->process(c.l.data(), c.r.data(), kBlock, c.s, 120.0);
}

__attribute__((noinline)) void measured_chain(Chain& c, float* x) { run_chain(c, x); }

__attribute__((noinline)) void measured_preamp(mpc::PreampStage& p, const mpc::EffectSettings& s, float* x) {
  p.update(s);
  for (int i = 0; i < kBlock; ++i) x[i] = p.process_sample(x[i]);
}

__attribute__((noinline)) void measured_tone(mpc::ToneStack& t, float* x) {
  t.update(7.0f, 4.0f, 6.0f, kRate);
  for (int i = 0; i < kBlock; ++i) x[i] = t.process_sample(x[i]);
}

__attribute__((noinline)) void measured_unit(mpc::EffectUnit& u, const mpc::UnitSettings& s, float* l, float* r) {
  u.process(l, r, kBlock, s, 120.0);
}

__attribute__((noinline)) void measured_post(mpc::PostChain& p, const mpc::EffectSettings& s, float* l, float* r) {
  p.process(l, r, kBlock, s, 120.0);
}

__attribute__((noinline)) void measured_model(nam::DSP& model, double** in, double** out) {
  model.process(in, out, kBlock);
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Input blocks cycle through one second of noise so the signal keeps changing.
struct Source {
  std::vector<float> x = noise(48000, 0.5f);
  size_t pos = 0;
  void next(float* dst) {
    for (int i = 0; i < kBlock; ++i) dst[i] = x[(pos + static_cast<size_t>(i)) % x.size()];
    pos = (pos + kBlock) % x.size();
  }
};

void pedal(benchmark::State& state, bool comp, bool drive, bool fuzz) {
  mpc::FlushToZeroScope ftz;
  mpc::PreampStage p;
  p.prepare(kRate);
  mpc::EffectSettings s = everything_on();
  s.comp_on = comp;
  s.drive_on = drive;
  s.fuzz_on = fuzz;
  Source src;
  float x[kBlock];
  src.next(x);
  p.update(s);
  for (auto _ : state) {
    src.next(x);
    measured_preamp(p, s, x);
    benchmark::DoNotOptimize(x);
  }
  finish(state);
}

void tone(benchmark::State& state) {
  mpc::FlushToZeroScope ftz;
  mpc::ToneStack t;
  t.reset();
  Source src;
  float x[kBlock];
  for (auto _ : state) {
    src.next(x);
    measured_tone(t, x);
    benchmark::DoNotOptimize(x);
  }
  finish(state);
}

void delay_unit(benchmark::State& state) {
  mpc::FlushToZeroScope ftz;
  auto u = std::make_unique<mpc::EffectUnit>();
  u->prepare(kRate);
  mpc::UnitSettings s;
  mpc::time_unit_settings(everything_on(), s);
  Source src;
  float l[kBlock], r[kBlock];
  src.next(l);
  src.next(r);
  u->process(l, r, kBlock, s, 120.0);  // the start-up clears the lines once
  for (auto _ : state) {
    src.next(l);
    src.next(r);
    measured_unit(*u, s, l, r);
    benchmark::DoNotOptimize(l);
  }
  finish(state);
}

void post_delay(benchmark::State& state) {
  mpc::FlushToZeroScope ftz;
  auto p = std::make_unique<mpc::PostChain>();
  p->prepare(kRate);
  const mpc::EffectSettings s = everything_on();
  Source src;
  float l[kBlock], r[kBlock];
  src.next(l);
  src.next(r);
  p->process(l, r, kBlock, s, 120.0);
  for (auto _ : state) {
    src.next(l);
    src.next(r);
    measured_post(*p, s, l, r);
    benchmark::DoNotOptimize(l);
  }
  finish(state);
}

void chain(benchmark::State& state, bool tail) {
  mpc::FlushToZeroScope ftz;
  Chain c;
  Source src;
  float x[kBlock];
  src.next(x);
  run_chain(c, x);  // the start-up clears the lines once
  if (tail) {       // a loud second, then only silence
    for (int b = 0; b < 48000 / kBlock; ++b) {
      src.next(x);
      for (float& v : x) v *= 2.0f;
      run_chain(c, x);
    }
  }
  for (auto _ : state) {
    if (tail) {
      for (float& v : x) v = 0.0f;
    } else {
      src.next(x);
    }
    measured_chain(c, x);
    benchmark::DoNotOptimize(c.l.data());
  }
  finish(state);
}

void a2_model(benchmark::State& state) {
  std::unique_ptr<nam::DSP> model;
  try {
    model = nam::load_model_from_path(std::string(TQ_TEST_DATA_DIR) + "/a2/a2_ch8.nam", false);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  model->Reset(48000.0, kBlock);
  std::vector<double> in(kBlock), out(kBlock);
  const std::vector<float> x = noise(kBlock, 0.5f);
  for (int i = 0; i < kBlock; ++i) in[static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
  double* ip = in.data();
  double* op = out.data();
  model->process(&ip, &op, kBlock);
  for (auto _ : state) {
    measured_model(*model, &ip, &op);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

const bool registered = [] {
  const char* fixed = std::getenv("EFFECTS_BENCH_ITERATIONS");
  const std::pair<const char*, std::function<void(benchmark::State&)>> cases[] = {
      {"compressor", [](benchmark::State& s) { pedal(s, true, false, false); }},
      {"drive", [](benchmark::State& s) { pedal(s, false, true, false); }},
      {"fuzz", [](benchmark::State& s) { pedal(s, false, false, true); }},
      {"pedals", [](benchmark::State& s) { pedal(s, true, true, true); }},
      {"tone_stack", tone},
      {"delay_unit", delay_unit},
      {"post_chain_delay", post_delay},
      {"chain", [](benchmark::State& s) { chain(s, false); }},
      {"chain_tail", [](benchmark::State& s) { chain(s, true); }},
      {"a2_ch8", a2_model},
  };
  for (const auto& c : cases) {
    auto* b = benchmark::RegisterBenchmark(c.first, c.second);
    if (fixed != nullptr) b->Iterations(std::atol(fixed));
  }
  return true;
}();

}  // namespace
