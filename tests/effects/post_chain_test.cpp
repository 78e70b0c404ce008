// The effect unit's frame (early return, clipper, section order) and the post
// chain's order, make-up gain and its ramp, against their closed forms.
#include "plugin/effects/post_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin/effects/effect_unit.h"
#include "plugin/effects/tape_echo.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/effects/vibrato.h"
#include "tests/effects/section_fixture.h"

namespace {

using mpc::EffectSettings;
using mpc::EffectUnit;
using mpc::PostChain;
using mpc::UnitSettings;

TEST(EffectUnit, ClipperClosedForm) {
  struct Case {
    float x, want;
  };
  const Case cases[] = {{1.2f, 0.944f}, {-1.2f, -0.944f}, {2.0f, 1.0f}, {-2.0f, -1.0f},
                        {1.5f, 1.0f},   {-1.5f, -1.0f},   {0.0f, 0.0f}, {0.5f, 0.5f - 0.125f * 4.0f / 27.0f},
                        {1e9f, 1.0f}};
  for (const Case& c : cases) EXPECT_NEAR(mpc::unit_clip(c.x), c.want, 1e-6f) << c.x;
  // Continuous at the knee and never past +/-1.
  EXPECT_NEAR(mpc::unit_clip(std::nextafter(1.5f, 0.0f)), 1.0f, 1e-6f);
  for (float x = -3.0f; x <= 3.0f; x += 0.001f) ASSERT_LE(std::fabs(mpc::unit_clip(x)), 1.0f) << x;
}

// A unit with a section on ends in the clipper (a delay at mix 0 passes the dry
// signal to it); with every section off the buffers are left as they are.
TEST(EffectUnit, ClipsWhenASectionIsOnAndLeavesTheBuffersWhenNone) {
  EffectUnit unit;
  unit.prepare(48000);
  std::vector<float> l(64, 1.2f), r(64, 2.0f);
  UnitSettings off;
  unit.process(l.data(), r.data(), 64, off, 120.0);
  EXPECT_EQ(l, std::vector<float>(64, 1.2f));
  EXPECT_EQ(r, std::vector<float>(64, 2.0f));
  EffectSettings s;
  s.delay_on = true;
  s.delay_mix = 0;
  UnitSettings u;
  mpc::time_unit_settings(s, u);
  unit.process(l.data(), r.data(), 64, u, 120.0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_NEAR(l[static_cast<size_t>(i)], 0.944f, 1e-6f) << i;
    ASSERT_EQ(r[static_cast<size_t>(i)], 1.0f) << i;
  }
}

// x through one unit, its sections in the given order, each a unit of its own.
// At -40 dBFS the clippers in between bend the signal by a few 1e-7 only.
tq::test::StereoSignal sections_one_by_one(const EffectSettings& all, bool time_unit,
                                           const std::vector<bool EffectSettings::*>& order, std::vector<float> x) {
  tq::test::StereoSignal y{x, x};
  for (bool EffectSettings::*section : order) {
    EffectSettings one = all;
    one.phaser_on = one.flanger_on = one.chorus_on = one.delay_on = one.reverb_on = false;
    one.*section = true;
    EffectUnit unit;
    unit.prepare(48000);
    UnitSettings u;
    if (time_unit)
      mpc::time_unit_settings(one, u);
    else
      mpc::modulation_unit_settings(one, u);
    for (size_t pos = 0; pos < x.size(); pos += 64) unit.process(y.l.data() + pos, y.r.data() + pos, 64, u, 120.0);
  }
  return y;
}

float largest_difference(const tq::test::StereoSignal& a, const tq::test::StereoSignal& b) {
  float m = 0.0f;
  for (size_t i = 0; i < a.l.size(); ++i)
    m = std::fmax(m, std::fmax(std::fabs(a.l[i] - b.l[i]), std::fabs(a.r[i] - b.r[i])));
  return m;
}

// Per frame the sections run phaser, flanger, chorus, delay, reverb: a unit with
// several on is its sections one after the other in that order, and not in
// another (which the same comparison tells apart).
TEST(EffectUnit, SectionsRunInTheirOrder) {
  std::vector<float> x(64 * 375);
  for (size_t i = 0; i < x.size(); ++i) {
    const float t = static_cast<float>(i) / 48000.0f;
    x[i] = 0.01f * (std::sin(2.0f * 3.14159265f * 440.0f * t) + 0.5f * std::sin(2.0f * 3.14159265f * 1230.0f * t));
  }
  EffectSettings s;
  s.phaser_on = s.flanger_on = s.chorus_on = true;
  s.phaser_rate = s.flanger_rate = s.chorus_rate = 6;
  s.flanger_depth = s.chorus_depth = s.phaser_depth = 8;
  s.flanger_feedback = 6;
  s.chorus_mix = 6;
  EffectSettings t;
  t.delay_on = t.reverb_on = true;
  t.delay_time = 0;
  t.delay_feedback = 6;
  t.delay_mix = 5;
  t.reverb_type = 1;
  t.reverb_mix = 6;
  using E = EffectSettings;
  const struct {
    const EffectSettings& settings;
    bool time_unit;
    std::vector<bool E::*> order, swapped;
  } cases[] = {
      {s, false, {&E::phaser_on, &E::flanger_on, &E::chorus_on}, {&E::phaser_on, &E::chorus_on, &E::flanger_on}},
      {s, false, {&E::phaser_on, &E::flanger_on, &E::chorus_on}, {&E::flanger_on, &E::phaser_on, &E::chorus_on}},
      {t, true, {&E::delay_on, &E::reverb_on}, {&E::reverb_on, &E::delay_on}},
  };
  for (const auto& c : cases) {
    const tq::test::StereoSignal got = tq::test::render_unit(c.settings, c.time_unit, x, 48000.0f);
    const float right = largest_difference(got, sections_one_by_one(c.settings, c.time_unit, c.order, x));
    const float wrong = largest_difference(got, sections_one_by_one(c.settings, c.time_unit, c.swapped, x));
    EXPECT_LT(right, 5e-6f) << c.time_unit;
    EXPECT_GT(wrong, 1e-4f) << c.time_unit;
  }
}

// Between the units the vibrato comes before the tape echo. Neither adds make-up
// gain and both units return at once, so the chain is exactly echo(vibrato(x)).
TEST(PostChain, VibratoBeforeTapeEcho) {
  std::vector<float> x(64 * 300);
  for (size_t i = 0; i < 6000; ++i) x[i] = 0.3f * std::sin(0.03f * static_cast<float>(i));
  EffectSettings s;
  s.vibrato_on = s.echo_on = true;
  s.vibrato_depth = 8;
  s.vibrato_rise = 0;
  s.echo_time = 0;
  s.echo_repeats = 6;
  s.echo_mix = 6;
  PostChain chain;
  chain.prepare(48000);
  const tq::test::StereoSignal got = tq::test::render_chain(chain, s, x);
  mpc::Vibrato vibrato;
  mpc::TapeEcho echo;
  vibrato.prepare(48000);
  echo.prepare(48000);
  tq::test::StereoSignal want{x, x};
  for (size_t pos = 0; pos < x.size(); pos += 64) {
    vibrato.process(want.l.data() + pos, want.r.data() + pos, 64, s);
    echo.process(want.l.data() + pos, want.r.data() + pos, 64, s, 120.0);
  }
  EXPECT_EQ(got.l, want.l);
  EXPECT_EQ(got.r, want.r);
}

TEST(PostChain, MakeupGainClosedForm) {
  struct Case {
    bool phaser, flanger, chorus, delay, reverb;
    float mix;  // every mix knob
    float db;
  };
  const Case cases[] = {
      {false, false, false, false, false, 10, 0},
      {true, false, false, false, false, 10, 2.7f},
      {false, true, false, false, false, 10, 2.6f},
      {false, false, true, false, false, 5, 4.0f},
      {false, false, false, true, false, 3, 2.4f},
      {false, false, false, false, true, 7, 7.0f},
      {true, true, false, false, false, 0, 5.3f},
      {false, false, true, true, true, 10, 14.0f},  // 26 dB limited
      {true, true, true, true, true, 2, 5.3f + 1.6f + 1.6f + 2.0f},
  };
  for (const Case& c : cases) {
    EffectSettings s;
    s.phaser_on = c.phaser;
    s.flanger_on = c.flanger;
    s.chorus_on = c.chorus;
    s.delay_on = c.delay;
    s.reverb_on = c.reverb;
    s.chorus_mix = s.delay_mix = s.reverb_mix = c.mix;
    EXPECT_NEAR(20.0f * std::log10(mpc::makeup_gain(s)), c.db, 1e-5f) << c.db;
  }
}

// The gain ramps from the last block's P to this block's G: sample i of n gets
// P + (G - P)(i + 1)/n. Checked against the time unit run on its own.
TEST(PostChain, MakeupRampsOverEachBlock) {
  PostChain chain;
  EffectUnit unit;
  chain.prepare(48000);
  unit.prepare(48000);
  EffectSettings s;
  s.delay_on = true;
  s.delay_feedback = 4;
  float p = 1.0f;
  const struct {
    float mix;
    int n;
  } blocks[] = {{3, 64}, {3, 37}, {10, 64}, {0, 1}, {6, 0}, {6, 128}};
  int t = 0;
  for (const auto& b : blocks) {
    s.delay_mix = b.mix;
    std::vector<float> l(static_cast<size_t>(b.n)), r(l.size());
    for (int i = 0; i < b.n; ++i, ++t)
      l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.5f * std::sin(0.02f * t);
    std::vector<float> ul = l, ur = r;
    chain.process(l.data(), r.data(), b.n, s, 120.0);
    UnitSettings u;
    mpc::time_unit_settings(s, u);
    unit.process(ul.data(), ur.data(), b.n, u, 120.0);
    const float g = std::pow(10.0f, 0.8f * b.mix / 20.0f);
    for (int i = 0; i < b.n; ++i) {
      const float ramp = p + (g - p) * static_cast<float>(i + 1) / static_cast<float>(b.n);
      ASSERT_NEAR(l[static_cast<size_t>(i)], ul[static_cast<size_t>(i)] * ramp, 1e-6f) << b.mix << " " << i;
      ASSERT_NEAR(r[static_cast<size_t>(i)], ur[static_cast<size_t>(i)] * ramp, 1e-6f) << b.mix << " " << i;
    }
    EXPECT_NEAR(chain.last_makeup_gain(), g, 1e-6f);  // also after an empty block
    p = g;
  }
}

// A rate that is not finite and positive keeps the last valid one: the delay of
// "1/8D" at 120 bpm stays 18000 samples after a prepare at 0 or NaN.
TEST(PostChain, UnusableRateKeepsTheLastOne) {
  for (const float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    PostChain chain;
    chain.prepare(48000);
    chain.prepare(bad);
    EffectSettings s;
    s.delay_on = true;
    s.delay_time = 4;
    s.delay_mix = 10;
    std::vector<float> l(18064, 0.0f), r(18064, 0.0f);
    l[0] = 0.5f;
    chain.process(l.data(), r.data(), 64, s, 120.0);
    chain.process(l.data() + 64, r.data() + 64, 18000, s, 120.0);
    const float g = mpc::makeup_gain(s);
    EXPECT_NEAR(l[18000], mpc::unit_clip(0.5f) * g, 1e-6f) << bad;
    EXPECT_EQ(l[17999], 0.0f) << bad;
  }
}

}  // namespace
