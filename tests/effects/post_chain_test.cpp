// The effect unit's frame (early return, clipper) and the post chain's make-up
// gain and its ramp, against their closed forms.
#include "plugin/effects/post_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin/effects/effect_unit.h"
#include "plugin/effects/unit_settings.h"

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
