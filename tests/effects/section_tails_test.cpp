// Every modulation and space effect at its extreme settings after a loud burst:
// the tail dies within 20 s of silence and never goes subnormal; random knob
// storms stay finite and never touch the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/effects/section_fixture.h"
#include "tests/support/realtime_scope.h"

namespace {

using tq::test::render_chain;

// Half a second of a loud, rich note: a 196 Hz saw with noise, at full scale.
std::vector<float> loud_burst(float fs) {
  std::vector<float> x(static_cast<size_t>(0.5f * fs));
  uint32_t seed = 99;
  for (size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float saw = 2.0f * std::fmod(196.0f * static_cast<float>(i) / fs, 1.0f) - 1.0f;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    x[i] = 0.8f * saw + 0.4f * noise;
  }
  return x;
}

struct TailCase {
  std::string name;
  mpc::EffectSettings s;
};

std::vector<TailCase> tail_cases() {
  std::vector<TailCase> cases;
  const char* types[] = {"room", "hall", "plate", "shimmer"};
  for (int32_t type = 0; type < 4; ++type) {
    for (const float tone : {0.0f, 5.0f, 10.0f}) {
      if (type != 3 && tone != 5.0f) continue;
      TailCase c{std::string(types[type]) + " tone " + std::to_string(static_cast<int>(tone)), {}};
      c.s.reverb_on = true;
      c.s.reverb_type = type;
      c.s.reverb_decay = 10.0f;
      c.s.reverb_tone = tone;
      c.s.reverb_mix = 10.0f;
      cases.push_back(c);
    }
  }
  TailCase phaser{"phaser", {}};
  phaser.s.phaser_on = true;
  phaser.s.phaser_rate = phaser.s.phaser_depth = phaser.s.phaser_resonance = 10.0f;
  cases.push_back(phaser);
  for (const float manual : {0.0f, 10.0f}) {
    TailCase flanger{"flanger manual " + std::to_string(static_cast<int>(manual)), {}};
    flanger.s.flanger_on = true;
    flanger.s.flanger_rate = flanger.s.flanger_depth = flanger.s.flanger_feedback = 10.0f;
    flanger.s.flanger_manual = manual;
    cases.push_back(flanger);
  }
  TailCase chorus{"chorus", {}};
  chorus.s.chorus_on = true;
  chorus.s.chorus_rate = chorus.s.chorus_depth = chorus.s.chorus_mix = 10.0f;
  cases.push_back(chorus);
  TailCase vibrato{"vibrato", {}};
  vibrato.s.vibrato_on = true;
  vibrato.s.vibrato_rate = vibrato.s.vibrato_depth = vibrato.s.vibrato_rise = 10.0f;
  cases.push_back(vibrato);
  // The shortest time: at 120 bpm its repeats come every 0.125 s and lose about
  // 1.3 dB each at repeats 10 (longer times need longer than 20 s for 90 dB).
  TailCase echo{"echo", {}};
  echo.s.echo_on = true;
  echo.s.echo_time = 0;
  echo.s.echo_repeats = echo.s.echo_mix = 10.0f;
  cases.push_back(echo);
  // A single repeat: the filters' own decay must end at 0 too.
  TailCase single{"echo without repeats", echo.s};
  single.s.echo_repeats = 0.0f;
  cases.push_back(single);
  TailCase all{"all together", {}};
  all.s = cases[3].s;  // the hall
  for (const TailCase& c : cases) {
    all.s.phaser_on |= c.s.phaser_on;
    all.s.chorus_on |= c.s.chorus_on;
    all.s.vibrato_on |= c.s.vibrato_on;
    all.s.echo_on |= c.s.echo_on;
    all.s.flanger_on |= c.s.flanger_on;
  }
  all.s.phaser_rate = all.s.phaser_depth = all.s.phaser_resonance = 10.0f;
  all.s.flanger_rate = all.s.flanger_depth = all.s.flanger_feedback = all.s.flanger_manual = 10.0f;
  all.s.chorus_rate = all.s.chorus_depth = all.s.chorus_mix = 10.0f;
  all.s.vibrato_rate = all.s.vibrato_depth = all.s.vibrato_rise = 10.0f;
  all.s.echo_repeats = all.s.echo_mix = 10.0f;
  cases.push_back(all);
  return cases;
}

TEST(SectionTails, DieWithin20SecondsWithoutSubnormals) {
  for (const float fs : {44100.0f, 48000.0f}) {
    const std::vector<float> burst = loud_burst(fs);
    const std::vector<float> silence(static_cast<size_t>(fs), 0.0f);
    for (const TailCase& c : tail_cases()) {
      mpc::PostChain chain;
      chain.prepare(fs);
      render_chain(chain, c.s, burst, 128);
      float last_peak = 0.0f;
      size_t subnormals = 0;
      bool finite = true;
      for (int second = 0; second < 20; ++second) {
        const tq::test::StereoSignal out = render_chain(chain, c.s, silence, 128);
        float peak = 0.0f;
        for (size_t i = 0; i < out.l.size(); ++i) {
          for (const float v : {out.l[i], out.r[i]}) {
            finite = finite && std::isfinite(v);
            subnormals += tq::test::subnormal(v) ? 1 : 0;
            peak = std::max(peak, std::fabs(v));
          }
        }
        last_peak = peak;
      }
      const double db = 20.0 * std::log10(std::max(last_peak, 1e-30f));
      EXPECT_TRUE(finite) << c.name << " at " << fs;
      EXPECT_LT(db, -90.0) << c.name << " at " << fs;
      EXPECT_EQ(subnormals, 0u) << c.name << " at " << fs;
    }
  }
}

// Random settings, tempi, block lengths and resets on every block of a loud
// input: the output stays finite and bounded, and the audio path never
// allocates or frees. The bound: the echo's saturated loop adds at most a few
// times full scale to a dry signal of 1.5, and the make-up gain is at most 14 dB.
TEST(SectionTails, KnobStormsStayFiniteAndNeverAllocate) {
  std::mt19937 rng(1515);
  std::uniform_real_distribution<float> knob(-1.0f, 11.0f);
  std::uniform_real_distribution<float> signal(-1.5f, 1.5f);
  std::uniform_int_distribution<int32_t> coin(0, 1);
  std::uniform_int_distribution<int32_t> choice(-2, 9);
  std::uniform_int_distribution<int32_t> length(1, 512);
  const double tempi[] = {120.0, 0.0, 1.0, 998.9, 999.0, 40.0, NAN, 1e9, -5.0};
  for (const float fs : {44100.0f, 48000.0f}) {
    mpc::PostChain chain;
    chain.prepare(fs);
    std::vector<float> l(512), r(512);
    float worst = 0.0f;
    bool finite = true;
    long heap_operations = 0;
    {
      tq::test::RealtimeScope scope;
      for (size_t frames = 0; frames < static_cast<size_t>(6.0f * fs);) {
        mpc::EffectSettings s;
        s.chorus_on = coin(rng), s.vibrato_on = coin(rng), s.phaser_on = coin(rng), s.flanger_on = coin(rng);
        s.delay_on = coin(rng), s.echo_on = coin(rng), s.reverb_on = coin(rng);
        s.chorus_rate = knob(rng), s.chorus_depth = knob(rng), s.chorus_mix = knob(rng);
        s.vibrato_rate = knob(rng), s.vibrato_depth = knob(rng), s.vibrato_rise = knob(rng);
        s.phaser_rate = knob(rng), s.phaser_depth = knob(rng), s.phaser_resonance = knob(rng);
        s.flanger_rate = knob(rng), s.flanger_depth = knob(rng), s.flanger_manual = knob(rng);
        s.flanger_feedback = knob(rng);
        s.delay_time = choice(rng), s.delay_feedback = knob(rng), s.delay_mix = knob(rng);
        s.echo_time = choice(rng), s.echo_repeats = knob(rng), s.echo_mix = knob(rng);
        s.reverb_type = choice(rng), s.reverb_decay = knob(rng), s.reverb_tone = knob(rng), s.reverb_mix = knob(rng);
        const int32_t n = length(rng);
        for (int32_t i = 0; i < n; ++i) l[i] = signal(rng), r[i] = signal(rng);
        if (length(rng) < 4) chain.reset();
        chain.process(l.data(), r.data(), n, s, tempi[static_cast<size_t>(length(rng)) % 9]);
        for (int32_t i = 0; i < n; ++i) {
          finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
          worst = std::max(worst, std::max(std::fabs(l[i]), std::fabs(r[i])));
        }
        frames += static_cast<size_t>(n);
      }
      heap_operations = scope.heap_operations();
    }
    EXPECT_TRUE(finite) << fs;
    EXPECT_LE(worst, 40.0f) << fs;
    EXPECT_GT(worst, 0.5f) << fs;
    if (tq::test::counts_heap_operations()) {
      EXPECT_EQ(heap_operations, 0) << fs;
    }
  }
}

}  // namespace
