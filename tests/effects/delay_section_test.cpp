// The tempo-synced delay: its time against fs x beats x 60 / bpm, the tempo and
// note rules, the loop against its float32 formulas, start-up and the rates.
#include "plugin/effects/delay_section.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "plugin/effects/effect_settings.h"
#include "plugin/effects/unit_settings.h"
#include "tests/effects/effects_fixture.h"

namespace {

using mpc::DelaySection;
using mpc::EffectSettings;
using mpc::UnitSettings;
using tq::test::effects_f32;

UnitSettings delay_settings(int32_t time_choice, float feedback, float mix) {
  EffectSettings s;
  s.delay_on = true;
  s.delay_time = time_choice;
  s.delay_feedback = feedback;
  s.delay_mix = mix;
  UnitSettings u;
  mpc::time_unit_settings(s, u);
  return u;
}

// Feedback 0 and mix 10: the left output is the left input 18000 samples late
// (48 kHz, 120 bpm, "1/8D"), the right one 0.65 x the right input as late.
TEST(DelaySection, WithoutFeedbackIsTheInputDelayedByTheNoteLength) {
  struct Case {
    float fs;
    int32_t choice;
    double tempo;
    size_t samples;
  };
  const Case cases[] = {
      {48000, 4, 120.0, 18000}, {44100, 5, 120.0, 22050}, {48000, 7, 90.0, 64000}, {44100, 2, 150.0, 8820}};
  for (const Case& c : cases) {
    DelaySection d;
    d.prepare(c.fs);
    d.setup(delay_settings(c.choice, 0.0f, 10.0f), c.tempo, true);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.8f, 0.8f);
    const size_t n = c.samples + 2000;
    std::vector<float> xl(n), xr(n);
    for (size_t i = 0; i < n; ++i) {
      xl[i] = u(rng);
      xr[i] = u(rng);
    }
    for (size_t i = 0; i < n; ++i) {
      float l = xl[i], r = xr[i];
      d.process(l, r);
      const float wl = i >= c.samples ? xl[i - c.samples] : 0.0f;
      const float wr = i >= c.samples ? 0.65f * xr[i - c.samples] : 0.0f;
      ASSERT_NEAR(l, wl, 2e-7f) << c.fs << " " << i;
      ASSERT_NEAR(r, wr, 2e-7f) << c.fs << " " << i;
    }
  }
}

// Tempo 1 or less, 999 or more, or not a number: 120 bpm. The target is at least
// 2 samples and at most the line's maximum less 2; choices clamp to 0..7.
TEST(DelaySection, TempoAndNoteRules) {
  DelaySection d;
  d.prepare(48000);
  const float max_target = static_cast<float>(d.max_delay() - 2);
  struct Case {
    int32_t choice;
    double tempo;
    float want;
  };
  const Case cases[] = {
      {4, 120.0, 18000.0f},    {4, 1.0, 18000.0f},
      {4, 0.0, 18000.0f},      {4, 999.0, 18000.0f},
      {4, NAN, 18000.0f},      {4, -60.0, 18000.0f},
      {4, INFINITY, 18000.0f}, {0, 998.9, 48000.0f * 0.25f * 60.0f / 998.9f},
      {7, 40.0, max_target},   {-1, 120.0, 6000.0f},
      {9, 120.0, 48000.0f},    {8, 120.0, 48000.0f},
      {2, 1.0001, max_target},
  };
  for (const Case& c : cases) {
    d.setup(delay_settings(c.choice, 5.0f, 5.0f), c.tempo, true);
    EXPECT_EQ(d.target_time(), c.want) << c.choice << " " << c.tempo;
  }
  DelaySection slow;
  slow.prepare(100.0f);  // 1/16 at 998.9 bpm is 1.5 samples here
  slow.setup(delay_settings(0, 5.0f, 5.0f), 998.9, true);
  EXPECT_EQ(slow.target_time(), 2.0f);
}

// The loop from start-up (1/16 at 998.9 bpm: 720.8 samples, feedback 7, mix 5)
// against its formulas in float32: cross-feed, high-pass, low-pass and saturator
// in the loop, the right line fed at 0.65.
TEST(DelaySection, LoopMatchesItsFormulas) {
  const std::vector<float> in = effects_f32("delay_loop_input.f32");
  const std::vector<float> want = effects_f32("delay_loop_output.f32");
  ASSERT_EQ(in.size(), want.size());
  const size_t n = in.size() / 2;
  DelaySection d;
  d.prepare(48000);
  d.setup(delay_settings(0, 7.0f, 5.0f), 998.9, true);
  for (size_t i = 0; i < n; ++i) {
    float l = in[i], r = in[n + i];
    d.process(l, r);
    ASSERT_NEAR(l, want[i], 2e-6f) << i;
    ASSERT_NEAR(r, want[n + i], 2e-6f) << i;
  }
}

// The same loop with the note ("1/8", 1441.6 samples) and the mix (9) changed at
// sample 1200 without a start-up: the time glides at 0.0008 and the mix at 0.002
// per sample towards their new targets.
TEST(DelaySection, GlidesMatchTheirFormulas) {
  const std::vector<float> in = effects_f32("delay_glide_input.f32");
  const std::vector<float> want = effects_f32("delay_glide_output.f32");
  ASSERT_EQ(in.size(), want.size());
  const size_t n = in.size() / 2;
  DelaySection d;
  d.prepare(48000);
  d.setup(delay_settings(0, 7.0f, 5.0f), 998.9, true);
  for (size_t i = 0; i < n; ++i) {
    if (i == 1200) d.setup(delay_settings(2, 7.0f, 9.0f), 998.9, false);
    float l = in[i], r = in[n + i];
    d.process(l, r);
    ASSERT_NEAR(l, want[i], 2e-6f) << i;
    ASSERT_NEAR(r, want[n + i], 2e-6f) << i;
  }
}

// The repeats of a burst at the longest feedback die out to exact zeros: the
// filter states in the loop are flushed below 1e-15, so no subnormal value is
// ever stored or read back, even where the processor keeps them.
TEST(DelaySection, TailEndsInZerosWithoutSubnormals) {
  DelaySection d;
  d.prepare(48000);
  d.setup(delay_settings(0, 10.0f, 10.0f), 998.9, true);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  float last_second = 0.0f;
  for (int i = 0; i < 48000 * 20; ++i) {
    float l = i < 4800 ? u(rng) : 0.0f, r = l;
    d.process(l, r);
    for (const float v : {l, r}) {
      ASSERT_FALSE(v != 0.0f && std::fabs(v) < FLT_MIN) << "subnormal at " << i;
      if (i >= 48000 * 19) last_second = std::fmax(last_second, std::fabs(v));
    }
  }
  EXPECT_EQ(last_second, 0.0f);
}

// Start-up clears the lines and the filters and sets the time and mix without a
// glide; equal inputs still give different outputs (the right line at 0.65).
TEST(DelaySection, StartUpForgetsThePastAndJumpsToItsTargets) {
  DelaySection a, b;
  a.prepare(44100);
  b.prepare(44100);
  const UnitSettings s = delay_settings(0, 10.0f, 7.0f);
  a.setup(s, 120.0, true);
  for (int i = 0; i < 20000; ++i) {
    float l = 0.5f, r = -0.5f;
    a.process(l, r);
  }
  a.setup(delay_settings(7, 10.0f, 2.0f), 60.0, false);  // glides towards 2 s
  for (int i = 0; i < 100; ++i) {
    float l = 0.3f, r = 0.3f;
    a.process(l, r);
  }
  a.setup(s, 120.0, true);
  b.setup(s, 120.0, true);
  bool differ = false;
  for (int i = 0; i < 30000; ++i) {
    const float x = 0.4f * std::sin(0.01f * static_cast<float>(i));
    float la = x, ra = x, lb = x, rb = x;
    a.process(la, ra);
    b.process(lb, rb);
    ASSERT_EQ(la, lb) << i;
    ASSERT_EQ(ra, rb) << i;
    differ = differ || la != ra;
  }
  EXPECT_TRUE(differ);
}

// A rate that is not finite and positive keeps the last valid one.
TEST(DelaySection, UnusableRateKeepsTheLastOne) {
  for (const float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    DelaySection d;
    d.prepare(48000);
    d.prepare(bad);
    EXPECT_EQ(d.max_delay(), 98407) << bad;
    d.setup(delay_settings(4, 0.0f, 10.0f), 120.0, true);
    EXPECT_EQ(d.target_time(), 18000.0f) << bad;
  }
}

}  // namespace
