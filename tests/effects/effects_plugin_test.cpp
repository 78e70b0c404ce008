// The stages of this chain through the real plugin, with no model or IR: the
// order of the block process for the factory programs at two rates, the output
// independent of the host block size, decay after a burst, knob storms without a
// NaN or an allocation, and switching stages off and on mid-signal.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "plugin/effects/effect_settings.h"
#include "plugin/effects/post_chain.h"
#include "plugin/effects/preamp_stage.h"
#include "plugin/effects/tone_stack.h"
#include "plugin/parameter_table.h"
#include "plugin/soft_clipper.h"
#include "plugin/vst2.h"
#include "tests/effects/effects_fixture.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/plugin/host_fixture.h"
#include "tests/support/realtime_scope.h"

namespace {

using mpc::EffectSettings;
using mpc::VelloxTonequarry;
using tq::test::bare_plugin;
using tq::test::largest_step;
using tq::test::Stereo;

constexpr int32_t kBlock = 64;

// Effects of the other chain (modulation, vibrato, echo, reverb), kept off here.
const int32_t kOtherEffects[] = {mpc::kParamChOn, mpc::kParamVbOn, mpc::kParamPhOn,
                                 mpc::kParamFlOn, mpc::kParamEcOn, mpc::kParamRvOn};

struct Render {
  std::vector<float> l, r;
};

std::unique_ptr<VelloxTonequarry> plugin_at(double rate, int32_t max_block, const char* name) {
  auto p = bare_plugin(name);
  p->sample_rate = rate;
  p->block_size = max_block;
  p->resume();
  return p;
}

// x on both inputs in blocks of the given size.
Render render(VelloxTonequarry& p, const std::vector<float>& x, size_t block) {
  Render out{std::vector<float>(x.size()), std::vector<float>(x.size())};
  for (size_t pos = 0; pos < x.size(); pos += block) {
    const size_t n = std::min(block, x.size() - pos);
    Stereo in(n), o(n);
    std::copy(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + n), in.l.begin());
    in.r = in.l;
    p.audio_callback(in.channels(), o.channels(), static_cast<int32_t>(n));
    std::copy(o.l.begin(), o.l.end(), out.l.begin() + static_cast<long>(pos));
    std::copy(o.r.begin(), o.r.end(), out.r.begin() + static_cast<long>(pos));
  }
  return out;
}

std::vector<float> guitar_like(size_t n, float fs, float level) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / fs;
    const float env = std::exp(-3.0f * std::fmod(t, 0.4f));
    x[i] = level * env * (std::sin(2.0f * 3.14159265f * 110.0f * t) + 0.4f * std::sin(2.0f * 3.14159265f * 331.0f * t));
  }
  return x;
}

// The engine with no model or IR, taken as it is: an all-off plugin at -24 dB out
// (so that its clipper stays linear), scaled back.
std::vector<float> engine_of(const std::vector<float>& x, double rate) {
  auto p = plugin_at(rate, kBlock, "fx_engine");
  p->set_plain(mpc::kParamEq, 0.0f);
  p->set_plain(mpc::kParamOutput, -24.0f);
  p->reset();
  std::vector<float> y = render(*p, x, kBlock).l;
  const float back = 1.0f / std::pow(10.0f, -24.0f / 20.0f);
  for (float& v : y) v *= back;
  return y;
}

// The chain built from its stages in the plugin's order, in blocks of 64: pedals,
// (gate off), engine, then the equaliser and the post chain in the order the loop
// position gives, the output clipper.
Render reference(const VelloxTonequarry& p, const std::vector<float>& x, double rate) {
  const float fs = static_cast<float>(rate);
  EffectSettings fx;
  mpc::read_effect_settings(p, fx);
  mpc::PreampStage pre;
  pre.prepare(fs);
  std::vector<float> y = x;
  const bool pedals = fx.comp_on || fx.drive_on || fx.fuzz_on;
  for (size_t pos = 0; pos < y.size(); pos += kBlock) {
    pre.update(fx);
    for (size_t i = pos; pedals && i < std::min(y.size(), pos + kBlock); ++i) y[i] = pre.process_sample(y[i]);
  }
  y = engine_of(y, rate);

  mpc::ToneStack tone;
  tone.reset();
  auto post = std::make_unique<mpc::PostChain>();
  post->prepare(fs);
  const bool eq = p.plain_value(mpc::kParamEq) >= 0.5f;
  const bool after_cab = std::lround(p.plain_value(mpc::kParamLoopPos)) != 0;
  const bool post_any = fx.any_post();
  Render out{y, y};
  for (size_t pos = 0; pos < y.size(); pos += kBlock) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, y.size() - pos));
    float* l = out.l.data() + pos;
    float* r = out.r.data() + pos;
    if (post_any && !after_cab) {
      post->process(l, r, n, fx, 120.0);
      for (int32_t i = 0; i < n; ++i) l[i] = r[i] = (l[i] + r[i]) * 0.5f;
    }
    tone.update(p.plain_value(mpc::kParamBass), p.plain_value(mpc::kParamMiddle), p.plain_value(mpc::kParamTreble), fs);
    for (int32_t i = 0; eq && i < n; ++i) l[i] = r[i] = tone.process_sample(l[i]);
    if (post_any && after_cab) post->process(l, r, n, fx, 120.0);
    if (!post_any) post->idle();
    for (int32_t i = 0; i < n; ++i) {
      l[i] = mpc::soft_clip(l[i]);
      r[i] = mpc::soft_clip(r[i]);
    }
  }
  return out;
}

// A factory program with the other chain's effects off, and the equaliser away
// from flat so that its place in the order shows.
void set_program_without_other_effects(VelloxTonequarry& p, int32_t program, int32_t loop_position) {
  p.set_program(program);
  for (int32_t i : kOtherEffects) p.set_plain(i, 0.0f);
  p.set_plain(mpc::kParamLoopPos, static_cast<float>(loop_position));
  p.set_plain(mpc::kParamBass, 7.5f);
  p.set_plain(mpc::kParamTreble, 3.0f);
}

// The first block of x in one block of 64, the rest in blocks of the given size.
Render render_after_first_block(VelloxTonequarry& p, const std::vector<float>& x, size_t block) {
  Render a = render(p, std::vector<float>(x.begin(), x.begin() + kBlock), kBlock);
  const Render b = render(p, std::vector<float>(x.begin() + kBlock, x.end()), block);
  a.l.insert(a.l.end(), b.l.begin(), b.l.end());
  a.r.insert(a.r.end(), b.r.begin(), b.r.end());
  return a;
}

// The factory programs' settings of these stages (the other effects off), both loop
// positions, 44100 and 48000 Hz: the same output in blocks of 1, 37 and 64, and
// that output is the stages run in order.
TEST(EffectsPlugin, FactoryProgramsFollowTheStageOrderAtAnyBlockSize) {
  for (const double rate : {44100.0, 48000.0}) {
    std::vector<float> x(kBlock, 0.0f);  // a first block of silence: its make-up ramp is the same for all
    const std::vector<float> signal = guitar_like(static_cast<size_t>(rate * 0.6), static_cast<float>(rate), 0.5f);
    x.insert(x.end(), signal.begin(), signal.end());
    for (int32_t program = 0; program < 8; ++program) {
      for (int32_t loop = 0; loop < 2; ++loop) {
        Render first;
        for (const size_t block : {64u, 37u, 1u}) {
          auto p = plugin_at(rate, kBlock, "fx_programs");
          set_program_without_other_effects(*p, program, loop);
          const Render got = render_after_first_block(*p, x, block);
          if (block == 64u) {
            first = got;
            const Render want = reference(*p, x, rate);
            float worst = 0.0f;
            for (size_t i = 0; i < x.size(); ++i) {
              worst = std::fmax(worst, std::fabs(got.l[i] - want.l[i]));
              worst = std::fmax(worst, std::fabs(got.r[i] - want.r[i]));
            }
            // The engine taken through the second plugin is an ulp off, which the
            // float shelves (poles close to z = 1) grow to a few 1e-5.
            EXPECT_LT(worst, 2e-4f) << "program " << program << " loop " << loop << " rate " << rate;
          } else {
            EXPECT_TRUE(got.l == first.l && got.r == first.r)
                << "program " << program << " loop " << loop << " rate " << rate << " block " << block;
          }
        }
      }
    }
  }
}

// The pedals come before the noise gate: a -60 dBFS note that the compressor's
// make-up (25.5 dB at sustain 10, level 10) lifts to about -34 dBFS holds a gate
// set at -50 dB open, which the note alone would keep shut.
TEST(EffectsPlugin, PedalsRunBeforeTheGate) {
  const size_t n = 48000;
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = 0.001f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 48000.0f);
  }
  float peak[2] = {0.0f, 0.0f};
  for (const bool comp : {false, true}) {
    auto p = plugin_at(48000.0, kBlock, "fx_gate_order");
    p->set_plain(mpc::kParamGate, -50.0f);
    p->set_plain(mpc::kParamCompOn, comp ? 1.0f : 0.0f);
    p->set_plain(mpc::kParamCompSus, 10.0f);
    p->set_plain(mpc::kParamCompLvl, 10.0f);
    const Render y = render(*p, x, kBlock);
    for (size_t i = n / 2; i < n; ++i) peak[comp] = std::fmax(peak[comp], std::fabs(y.l[i]));
  }
  EXPECT_LT(peak[0], 1e-4f);
  EXPECT_GT(peak[1], 0.015f);
}

// Every stage of this chain on at its extremes: after a loud burst, 20 s of silence
// end below -90 dBFS without a subnormal. (The fuzz bias stays at 0 here: its
// starve noise is a deliberate noise floor; the delay, whose repeats lose only
// 12 % each at feedback 10, runs at its shortest note.)
TEST(EffectsPlugin, BurstDecaysBelowMinus90WithoutSubnormals) {
  for (int32_t loop = 0; loop < 2; ++loop) {
    auto p = plugin_at(48000.0, kBlock, "fx_decay");
    const std::pair<int32_t, float> knobs[] = {
        {mpc::kParamCompOn, 1},    {mpc::kParamCompSus, 10},
        {mpc::kParamCompLvl, 10},  {mpc::kParamDrvOn, 1},
        {mpc::kParamDrvDrive, 10}, {mpc::kParamDrvTone, 10},
        {mpc::kParamDrvLvl, 10},   {mpc::kParamFzOn, 1},
        {mpc::kParamFzFuzz, 10},   {mpc::kParamFzStarve, 0},
        {mpc::kParamFzLvl, 10},    {mpc::kParamFzFat, 1},
        {mpc::kParamDlOn, 1},      {mpc::kParamDlTime, 0},
        {mpc::kParamDlFb, 10},     {mpc::kParamDlMix, 10},
        {mpc::kParamBass, 10},     {mpc::kParamMiddle, 10},
        {mpc::kParamTreble, 10},   {mpc::kParamLoopPos, float(loop)},
    };
    for (const auto& k : knobs) p->set_plain(k.first, k.second);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(48000 * 20.5), 0.0f);
    for (size_t i = 0; i < 24000; ++i) x[i] = u(rng);
    const Render y = render(*p, x, kBlock);
    float tail = 0.0f, loud = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
      for (const float v : {y.l[i], y.r[i]}) {
        ASSERT_TRUE(std::isfinite(v)) << i;
        ASSERT_FALSE(v != 0.0f && std::fabs(v) < FLT_MIN) << "subnormal at " << i;
        if (i < 24000) loud = std::fmax(loud, std::fabs(v));
        if (i >= x.size() - 48000) tail = std::fmax(tail, std::fabs(v));
      }
    }
    EXPECT_GT(loud, 0.5f);
    EXPECT_LT(tail, std::pow(10.0f, -90.0f / 20.0f)) << "loop " << loop;
  }
}

vst2::TimeInfo g_time{};
intptr_t storm_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t value, void*, float) {
  return opcode == vst2::audioMasterGetTime ? reinterpret_cast<intptr_t>(&g_time) : 0;
}

// Every parameter of these stages, and the tempo, random in every block of random
// length for 6 s: no NaN, no Inf, nothing past the output clipper, and no heap
// operation inside the callback (RealtimeSanitizer watches it in its build).
TEST(EffectsPlugin, KnobStormsStayFiniteBoundedAndAllocationFree) {
  const int32_t params[] = {mpc::kParamBass,    mpc::kParamMiddle,   mpc::kParamTreble,   mpc::kParamEq,
                            mpc::kParamLoopPos, mpc::kParamCompOn,   mpc::kParamCompSus,  mpc::kParamCompLvl,
                            mpc::kParamDrvOn,   mpc::kParamDrvDrive, mpc::kParamDrvTone,  mpc::kParamDrvLvl,
                            mpc::kParamFzOn,    mpc::kParamFzFuzz,   mpc::kParamFzStarve, mpc::kParamFzLvl,
                            mpc::kParamFzFat,   mpc::kParamDlOn,     mpc::kParamDlTime,   mpc::kParamDlFb,
                            mpc::kParamDlMix,   mpc::kParamInput};
  const double tempos[] = {120.0, 0.0, 1.0, 999.0, 40.0, 998.9, NAN, -5.0, 1e9, 61.3};
  vst2::Effect effect{};
  auto p = plugin_at(48000.0, 256, "fx_storm");
  p->effect = &effect;
  p->host_callback = &storm_host;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> length(1, 256);
  Stereo in(256), out(256);
  long heap = 0;
  long frames = 0;
  while (frames < 48000 * 6) {
    for (int32_t i : params) p->set_normalized(i, unit(rng));
    g_time.flags = vst2::kVstTempoValid;
    g_time.tempo = tempos[rng() % 10];
    const int32_t n = length(rng);
    const float level = (rng() % 4 == 0) ? 4.0f : 0.5f;
    for (int32_t i = 0; i < n; ++i)
      in.l[static_cast<size_t>(i)] = in.r[static_cast<size_t>(i)] = level * (2.0f * unit(rng) - 1.0f);
    {
      tq::test::RealtimeScope scope;
      p->audio_callback(in.channels(), out.channels(), n);
      heap += scope.heap_operations();
    }
    for (int32_t i = 0; i < n; ++i) {
      for (const float v : {out.l[static_cast<size_t>(i)], out.r[static_cast<size_t>(i)]}) {
        ASSERT_TRUE(std::isfinite(v)) << frames + i;
        ASSERT_LE(std::fabs(v), 1.0f) << frames + i;
      }
    }
    frames += n;
  }
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap, 0);
  }
}

// A stage switched off and on again mid-signal. At the switch itself the output
// jumps between the dry and the processed signal, as any hard switch does; after
// it there is no step larger than the signal's own (stage always on or off). Where the stage starts afresh (the
// compressor, and the delay whose chain did not run in between), the output from
// the switch on is that of a stage never on before; the drive alone keeps its
// filters over blocks in which nothing ran, and the equaliser keeps its states.
TEST(EffectsPlugin, SwitchingAStageOffAndOnClearsItAndDoesNotClick) {
  struct Case {
    const char* name;
    int32_t flag;
    std::vector<std::pair<int32_t, float>> knobs;
    bool afresh;
  };
  const Case cases[] = {
      {"comp", mpc::kParamCompOn, {{mpc::kParamCompSus, 8}}, true},
      {"drive", mpc::kParamDrvOn, {{mpc::kParamDrvDrive, 6}}, false},
      {"fuzz", mpc::kParamFzOn, {{mpc::kParamFzFuzz, 5}, {mpc::kParamFzStarve, 0}}, false},
      {"delay", mpc::kParamDlOn, {{mpc::kParamDlFb, 7}, {mpc::kParamDlMix, 5}, {mpc::kParamLoopPos, 1}}, true},
      {"eq", mpc::kParamEq, {{mpc::kParamBass, 8}, {mpc::kParamTreble, 2}}, false},
  };
  const size_t t1 = 150 * kBlock, t2 = 300 * kBlock, end = 450 * kBlock;
  std::vector<float> x(end);
  for (size_t i = 0; i < end; ++i) {
    const float t = static_cast<float>(i) / 48000.0f;
    x[i] = 0.3f * std::sin(2.0f * 3.14159265f * 110.0f * t) + 0.12f * std::sin(2.0f * 3.14159265f * 331.0f * t);
  }
  for (const Case& c : cases) {
    // pattern: 0 always off, 1 always on, 2 on-off-on, 3 off until t2
    Render runs[4];
    for (int pattern = 0; pattern < 4; ++pattern) {
      auto p = plugin_at(48000.0, kBlock, "fx_switch");
      for (const auto& k : c.knobs) p->set_plain(k.first, k.second);
      Render out{std::vector<float>(), std::vector<float>()};
      for (size_t pos = 0; pos < end; pos += kBlock) {
        const bool on = pattern == 1 || (pattern == 2 && (pos < t1 || pos >= t2)) || (pattern == 3 && pos >= t2);
        p->set_plain(c.flag, on ? 1.0f : 0.0f);
        const Render b = render(
            *p, std::vector<float>(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + kBlock)),
            kBlock);
        out.l.insert(out.l.end(), b.l.begin(), b.l.end());
        out.r.insert(out.r.end(), b.r.begin(), b.r.end());
      }
      runs[pattern] = out;
    }
    const Render& a = runs[2];
    float own = 0.0f;
    for (int k : {0, 1})
      own = std::fmax(own, std::fmax(largest_step(runs[k].l, 1, end), largest_step(runs[k].r, 1, end)));
    // The pedals sit before the amp/cab engine, whose FIFO delays them by 8 samples.
    const size_t latency = 8;
    for (const size_t t : {t1, t2}) {
      const size_t from = t + latency + 1;
      const float after = std::fmax(largest_step(a.l, from, t + 4096), largest_step(a.r, from, t + 4096));
      EXPECT_LE(after, 1.05f * own) << c.name << " switch at " << t;
    }
    const bool same =
        std::equal(a.l.begin() + static_cast<long>(t2), a.l.end(), runs[3].l.begin() + static_cast<long>(t2)) &&
        std::equal(a.r.begin() + static_cast<long>(t2), a.r.end(), runs[3].r.begin() + static_cast<long>(t2));
    EXPECT_EQ(same, c.afresh) << c.name;
  }
}

// "In Loop" with a cabinet: the post chain's stereo output, folded to mono, is
// what the cabinet convolves. Chorus, delay and reverb make left and right differ,
// so a cabinet fed one side, or the dry amp, or placed before the loop, is far off.
TEST(EffectsPlugin, InLoopTheCabinetConvolvesTheLoopsMonoFold) {
  const double rate = 48000.0;
  const std::string folder = tq::test::scratch_dir("fx_loop_cab");
  std::vector<float> ir(300);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t k = 0; k < ir.size(); ++k) ir[k] = 0.3f * u(rng) * std::exp(-0.02f * static_cast<float>(k));
  ir[0] = 0.6f;
  tq::test::write_wav(tq::test::irs_dir(folder) + "/cab.wav", ir, 48000);

  auto p = std::make_unique<VelloxTonequarry>(folder);
  ASSERT_EQ(p->content().irs.size(), 1u);
  p->set_plain(mpc::kParamCab, 1.0f);
  p->set_plain(mpc::kParamEq, 0.0f);
  p->set_plain(mpc::kParamLoopPos, 0.0f);
  for (const auto& [param, value] : std::vector<std::pair<int32_t, float>>{{mpc::kParamChOn, 1},
                                                                           {mpc::kParamChMix, 8},
                                                                           {mpc::kParamDlOn, 1},
                                                                           {mpc::kParamDlMix, 6},
                                                                           {mpc::kParamRvOn, 1},
                                                                           {mpc::kParamRvMix, 6}}) {
    p->set_plain(param, value);
  }
  p->sample_rate = rate;
  p->block_size = kBlock;
  p->resume();
  ASSERT_EQ(p->content().current_ir_id(), 1);

  // Quiet enough that the output clipper stays linear.
  const std::vector<float> x = guitar_like(static_cast<size_t>(rate * 0.8), static_cast<float>(rate), 0.15f);
  const Render got = render(*p, x, kBlock);
  const Render loop = reference(*p, x, rate);  // the loop's fold, no cabinet
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    double want = 0.0;
    for (size_t k = 0; k < ir.size() && k <= i; ++k) want += static_cast<double>(ir[k]) * loop.l[i - k];
    worst = std::fmax(worst, std::fabs(got.l[i] - want));
    peak = std::fmax(peak, std::fabs(want));
    ASSERT_EQ(got.l[i], got.r[i]) << i;
  }
  ASSERT_LT(peak, 0.8);
  EXPECT_GT(peak, 0.05);
  EXPECT_LT(worst, 1e-5 * peak) << "peak " << peak;
}

}  // namespace
