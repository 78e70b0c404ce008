// Cost of the effects at 48 kHz in blocks of 64 frames: the pedals before the amp
// (compressor, drive, fuzz, all three) and the equaliser; each post-amp section
// alone (its block setup and frames, without the unit's loop and clipper), each
// inside an otherwise empty unit, the vibrato and the echo, the post chain with
// the delay and with every effect on; the chain of pedals, equaliser and post
// chain with its delay, also on the silence after a burst (tails must not cost
// more); the whole plugin callback with every effect on (no model, no cabinet);
// and beside them the A2 8-channel model (tests/data/a2/a2_ch8.nam) in the same
// run. Reports frames per second.
//
// Instructions per sample: set FX_BENCH_ITERATIONS to fix the iteration count and
// run under callgrind, collecting only inside the measured calls:
//   FX_BENCH_ITERATIONS=200 valgrind --tool=callgrind --collect-atstart=no
//     '--toggle-collect=*measured_*' bench_effects_bench --benchmark_filter=^reverb/1/
// then divide the total by iterations x 64; scripts/effects-callgrind.sh does
// this for every benchmark here.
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
#include "plugin/effects/tape_echo.h"
#include "plugin/effects/tone_stack.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/effects/vibrato.h"
#include "plugin/flush_to_zero.h"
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
  section.process(x.l.data(), x.r.data(), kBlock);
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

// The pedals, the equaliser and the chain of the block process on noise.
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

__attribute__((noinline)) void measured_pre_post(Chain& c, float* x) {
  run_chain(c, x);
  benchmark::ClobberMemory();
}

__attribute__((noinline)) void measured_preamp(mpc::PreampStage& p, const mpc::EffectSettings& s, float* x) {
  p.update(s);
  p.process(x, kBlock);
}

__attribute__((noinline)) void measured_tone(mpc::ToneStack& t, float* x) {
  t.update(7.0f, 4.0f, 6.0f, kRate);
  t.process(x, kBlock);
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

__attribute__((noinline)) void measured_post_delay(mpc::PostChain& p, const mpc::EffectSettings& s, float* l,
                                                   float* r) {
  p.process(l, r, kBlock, s, 120.0);
  benchmark::ClobberMemory();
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
    measured_post_delay(*p, s, l, r);
    benchmark::DoNotOptimize(l);
  }
  finish(state);
}

void pre_post_chain(benchmark::State& state, bool tail) {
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
    measured_pre_post(c, x);
    benchmark::DoNotOptimize(c.l.data());
  }
  finish(state);
}

mpc::UnitSettings unit_settings(const mpc::EffectSettings& s, bool time_unit) {
  mpc::UnitSettings u;
  if (time_unit)
    mpc::time_unit_settings(s, u);
  else
    mpc::modulation_unit_settings(s, u);
  return u;
}

// Blocks of the signal through one stage; the signal is refilled each block so
// the input stays the same whatever the stage does to it.
template <class Stage, class Settings>
void run_blocks(benchmark::State& state, Stage& stage, const Settings& s,
                void (*measured)(Stage&, Signal&, const Settings&)) {
  Signal x;
  size_t block = 0;
  for (auto _ : state) {
    x.fill(block++);
    measured(stage, x, s);
    benchmark::DoNotOptimize(x.l.data());
  }
  finish(state);
}

// One section in an otherwise empty unit.
void run_unit(benchmark::State& state, const mpc::EffectSettings& s, bool time_unit) {
  mpc::EffectUnit unit;
  unit.prepare(kRate);
  const mpc::UnitSettings u = unit_settings(s, time_unit);
  run_blocks(state, unit, u, measured_unit);
}

// One section on its own.
template <class Section>
void run_section(benchmark::State& state, const mpc::EffectSettings& s, bool time_unit) {
  Section section;
  section.prepare(kRate);
  const mpc::UnitSettings u = unit_settings(s, time_unit);
  section.setup(u, 120.0, true);
  run_blocks(state, section, u, &measured_section<Section>);
}

// A stage of the post chain, or the whole chain, with every effect on.
template <class Stage>
void run_stage(benchmark::State& state, void (*measured)(Stage&, Signal&, const mpc::EffectSettings&)) {
  auto stage = std::make_unique<Stage>();
  stage->prepare(kRate);
  const mpc::EffectSettings s = every_effect();
  run_blocks(state, *stage, s, measured);
}

const bool registered = [] {
  const char* fixed = std::getenv("FX_BENCH_ITERATIONS");
  const auto add = [fixed](const std::string& name, std::function<void(benchmark::State&)> f) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), f);
    if (fixed != nullptr) b->Iterations(std::atol(fixed));
  };
  add("compressor", [](benchmark::State& s) { pedal(s, true, false, false); });
  add("drive", [](benchmark::State& s) { pedal(s, false, true, false); });
  add("fuzz", [](benchmark::State& s) { pedal(s, false, false, true); });
  add("pedals", [](benchmark::State& s) { pedal(s, true, true, true); });
  add("tone_stack", tone);
  add("post_chain/delay", post_delay);
  add("pre_post_chain", [](benchmark::State& s) { pre_post_chain(s, false); });
  add("pre_post_chain/tail", [](benchmark::State& s) { pre_post_chain(s, true); });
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
  add("vibrato", [](benchmark::State& s) { run_stage<mpc::Vibrato>(s, measured_vibrato); });
  add("echo", [](benchmark::State& s) { run_stage<mpc::TapeEcho>(s, measured_echo); });
  add("post_chain/all", [](benchmark::State& s) { run_stage<mpc::PostChain>(s, measured_chain); });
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
