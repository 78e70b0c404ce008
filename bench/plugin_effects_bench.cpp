// Cost of the post-amp effects at 48 kHz in blocks of 64 frames: each section
// alone (its block setup and frames, without the unit's loop and clipper), each
// inside an otherwise empty unit, the post chain with every effect on, and the
// whole plugin callback with every effect on (no model, no cabinet), beside the
// A2 8-channel model (tests/data/a2/a2_ch8.nam) in the same run. Reports frames
// per second.
//
// Instructions per sample: set FX_BENCH_ITERATIONS to fix the iteration count and
// run under callgrind, collecting only inside the measured calls:
//   FX_BENCH_ITERATIONS=200 valgrind --tool=callgrind --collect-atstart=no
//     '--toggle-collect=*measured_*' bench_plugin_effects_bench --benchmark_filter=^reverb/1$
// then divide the total by iterations x 64; scripts/effects-callgrind.sh does
// this for every benchmark here.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/post_chain.h"
#include "plugin/effects/tape_echo.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/effects/vibrato.h"
#include "plugin/parameter_table.h"
#include "plugin/vellox_tonequarry.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 64;

struct Signal {
  std::vector<float> l = std::vector<float>(kBlock), r = std::vector<float>(kBlock);
  void fill(size_t block) {
    for (int32_t i = 0; i < kBlock; ++i) {
      const float t = static_cast<float>(block * kBlock + static_cast<size_t>(i));
      l[static_cast<size_t>(i)] = 0.4f * std::sin(0.021f * t) + 0.1f * std::sin(0.37f * t);
      r[static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
    }
  }
};

// Every knob of every post-amp effect at a mid-to-high setting.
mpc::EffectSettings every_effect() {
  mpc::EffectSettings s;
  s.chorus_on = s.vibrato_on = s.phaser_on = s.flanger_on = s.delay_on = s.echo_on = s.reverb_on = true;
  s.chorus_rate = s.chorus_depth = s.chorus_mix = 6.0f;
  s.vibrato_rate = s.vibrato_depth = s.vibrato_rise = 6.0f;
  s.phaser_rate = s.phaser_depth = s.phaser_resonance = 6.0f;
  s.flanger_rate = s.flanger_depth = s.flanger_manual = s.flanger_feedback = 6.0f;
  s.delay_time = 4, s.delay_feedback = s.delay_mix = 6.0f;
  s.echo_time = 4, s.echo_repeats = s.echo_mix = 6.0f;
  s.reverb_type = 1, s.reverb_decay = s.reverb_tone = s.reverb_mix = 6.0f;
  return s;
}

// The calls the instruction counts collect; the barrier after each keeps it a
// real call rather than a tail jump that callgrind cannot attribute.
__attribute__((noinline)) void measured_unit(mpc::EffectUnit& u, Signal& x, const mpc::UnitSettings& s) {
  u.process(x.l.data(), x.r.data(), kBlock, s, 120.0);
  benchmark::ClobberMemory();
}
template <class Section>
__attribute__((noinline)) void measured_section(Section& section, Signal& x, const mpc::UnitSettings& s) {
  section.setup(s, 120.0, false);
  for (int32_t i = 0; i < kBlock; ++i) section.process(x.l[static_cast<size_t>(i)], x.r[static_cast<size_t>(i)]);
  benchmark::ClobberMemory();
}
__attribute__((noinline)) void measured_vibrato(mpc::Vibrato& v, Signal& x, const mpc::EffectSettings& s) {
  v.process(x.l.data(), x.r.data(), kBlock, s);
  benchmark::ClobberMemory();
}
__attribute__((noinline)) void measured_echo(mpc::TapeEcho& e, Signal& x, const mpc::EffectSettings& s) {
  e.process(x.l.data(), x.r.data(), kBlock, s, 120.0);
  benchmark::ClobberMemory();
}
__attribute__((noinline)) void measured_chain(mpc::PostChain& c, Signal& x, const mpc::EffectSettings& s) {
  c.process(x.l.data(), x.r.data(), kBlock, s, 120.0);
  benchmark::ClobberMemory();
}
__attribute__((noinline)) void measured_plugin(mpc::VelloxTonequarry& p, float** in, float** out) {
  p.audio_callback(in, out, kBlock);
  benchmark::ClobberMemory();
}
__attribute__((noinline)) void measured_model(nam::DSP& m, double** in, double** out) {
  m.process(in, out, kBlock);
  benchmark::ClobberMemory();
}

void finish(benchmark::State& state) {
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// One section of a unit alone; the signal is refilled each block so the input
// stays the same whatever the section does to it.
void run_unit(benchmark::State& state, const mpc::EffectSettings& s, bool time_unit) {
  mpc::EffectUnit unit;
  unit.prepare(kRate);
  mpc::UnitSettings u;
  if (time_unit)
    mpc::time_unit_settings(s, u);
  else
    mpc::modulation_unit_settings(s, u);
  Signal x;
  size_t block = 0;
  for (auto _ : state) {
    x.fill(block++);
    measured_unit(unit, x, u);
    benchmark::DoNotOptimize(x.l.data());
  }
  finish(state);
}

// One section on its own.
template <class Section>
void run_section(benchmark::State& state, const mpc::EffectSettings& s, bool time_unit) {
  Section section;
  section.prepare(kRate);
  mpc::UnitSettings u;
  if (time_unit)
    mpc::time_unit_settings(s, u);
  else
    mpc::modulation_unit_settings(s, u);
  section.setup(u, 120.0, true);
  Signal x;
  size_t block = 0;
  for (auto _ : state) {
    x.fill(block++);
    measured_section(section, x, u);
    benchmark::DoNotOptimize(x.l.data());
  }
  finish(state);
}

const bool registered = [] {
  const char* fixed = std::getenv("FX_BENCH_ITERATIONS");
  const auto add = [fixed](const std::string& name, std::function<void(benchmark::State&)> f) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), f);
    if (fixed != nullptr) b->Iterations(std::atol(fixed));
  };
  mpc::EffectSettings phaser;
  phaser.phaser_on = true, phaser.phaser_rate = phaser.phaser_depth = phaser.phaser_resonance = 6.0f;
  add("phaser", [phaser](benchmark::State& s) { run_section<mpc::PhaserSection>(s, phaser, false); });
  add("unit/phaser", [phaser](benchmark::State& s) { run_unit(s, phaser, false); });
  mpc::EffectSettings flanger;
  flanger.flanger_on = true;
  flanger.flanger_rate = flanger.flanger_depth = flanger.flanger_manual = flanger.flanger_feedback = 6.0f;
  add("flanger", [flanger](benchmark::State& s) { run_section<mpc::FlangerSection>(s, flanger, false); });
  add("unit/flanger", [flanger](benchmark::State& s) { run_unit(s, flanger, false); });
  mpc::EffectSettings chorus;
  chorus.chorus_on = true, chorus.chorus_rate = chorus.chorus_depth = chorus.chorus_mix = 6.0f;
  add("chorus", [chorus](benchmark::State& s) { run_section<mpc::ChorusSection>(s, chorus, false); });
  add("unit/chorus", [chorus](benchmark::State& s) { run_unit(s, chorus, false); });
  mpc::EffectSettings delay;
  delay.delay_on = true, delay.delay_time = 4, delay.delay_feedback = delay.delay_mix = 6.0f;
  add("delay", [delay](benchmark::State& s) { run_section<mpc::DelaySection>(s, delay, true); });
  add("unit/delay", [delay](benchmark::State& s) { run_unit(s, delay, true); });
  for (int32_t type = 0; type < 4; ++type) {
    mpc::EffectSettings reverb;
    reverb.reverb_on = true, reverb.reverb_type = type;
    reverb.reverb_decay = reverb.reverb_tone = reverb.reverb_mix = 6.0f;
    add("reverb/" + std::to_string(type),
        [reverb](benchmark::State& s) { run_section<mpc::ReverbSection>(s, reverb, true); });
    add("unit/reverb/" + std::to_string(type), [reverb](benchmark::State& s) { run_unit(s, reverb, true); });
  }
  add("vibrato", [](benchmark::State& state) {
    mpc::Vibrato v;
    v.prepare(kRate);
    const mpc::EffectSettings s = every_effect();
    Signal x;
    size_t block = 0;
    for (auto _ : state) {
      x.fill(block++);
      measured_vibrato(v, x, s);
      benchmark::DoNotOptimize(x.l.data());
    }
    finish(state);
  });
  add("echo", [](benchmark::State& state) {
    mpc::TapeEcho e;
    e.prepare(kRate);
    const mpc::EffectSettings s = every_effect();
    Signal x;
    size_t block = 0;
    for (auto _ : state) {
      x.fill(block++);
      measured_echo(e, x, s);
      benchmark::DoNotOptimize(x.l.data());
    }
    finish(state);
  });
  add("post_chain/all", [](benchmark::State& state) {
    mpc::PostChain c;
    c.prepare(kRate);
    const mpc::EffectSettings s = every_effect();
    Signal x;
    size_t block = 0;
    for (auto _ : state) {
      x.fill(block++);
      measured_chain(c, x, s);
      benchmark::DoNotOptimize(x.l.data());
    }
    finish(state);
  });
  // The whole callback with every effect of the plugin on, after the cabinet.
  add("plugin/all", [](benchmark::State& state) {
    mpc::VelloxTonequarry p("/nonexistent/tq-bench");
    p.sample_rate = kRate;
    p.block_size = kBlock;
    p.resume();
    for (const int32_t on :
         {mpc::kParamCompOn, mpc::kParamDrvOn, mpc::kParamFzOn, mpc::kParamChOn, mpc::kParamVbOn, mpc::kParamPhOn,
          mpc::kParamFlOn, mpc::kParamDlOn, mpc::kParamEcOn, mpc::kParamRvOn, mpc::kParamEq}) {
      p.set_plain(on, 1.0f);
    }
    p.set_plain(mpc::kParamLoopPos, 1.0f);
    Signal x, y;
    float* ins[2] = {x.l.data(), x.r.data()};
    float* outs[2] = {y.l.data(), y.r.data()};
    size_t block = 0;
    for (auto _ : state) {
      x.fill(block++);
      measured_plugin(p, ins, outs);
      benchmark::DoNotOptimize(y.l.data());
    }
    finish(state);
  });
  add("a2_ch8", [](benchmark::State& state) {
    const std::string file = __FILE__;
    const std::string path = file.substr(0, file.rfind("bench/")) + "tests/data/a2/a2_ch8.nam";
    std::unique_ptr<nam::DSP> model = nam::load_model_from_path(path, false);
    model->Reset(kRate, kBlock);
    std::vector<double> in(kBlock), out(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) in[static_cast<size_t>(i)] = 0.3 * std::sin(0.02 * i);
    double* ip = in.data();
    double* op = out.data();
    for (auto _ : state) {
      measured_model(*model, &ip, &op);
      benchmark::DoNotOptimize(out.data());
    }
    finish(state);
  });
  return true;
}();

}  // namespace
