// Phaser, flanger and chorus through the real modulation unit, at settings where
// they reduce to fixed filters and delays, against scipy/numpy references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/effects/section_fixture.h"

namespace {

using tq::test::read_effect_f32;
using tq::test::render_unit;

TEST(ModulationSections, FixedSettingsMatchScipy) {
  struct Case {
    const char* name;
    const char* reference;
    mpc::EffectSettings s;
  };
  mpc::EffectSettings phaser;
  phaser.phaser_on = true;
  phaser.phaser_rate = 7.0f;  // the LFO runs, but depth 0 holds the notches at 800 Hz
  phaser.phaser_depth = 0.0f;
  phaser.phaser_resonance = 0.0f;
  mpc::EffectSettings chorus;
  chorus.chorus_on = true;
  chorus.chorus_rate = 6.0f;
  chorus.chorus_depth = 0.0f;
  chorus.chorus_mix = 10.0f;
  mpc::EffectSettings flanger;
  flanger.flanger_on = true;
  flanger.flanger_rate = 9.0f;
  flanger.flanger_depth = 0.0f;
  flanger.flanger_manual = 3.0f;  // 1.85 ms
  flanger.flanger_feedback = 0.0f;
  const Case cases[] = {{"phaser", "phaser_depth0.f32", phaser},
                        {"chorus", "chorus_depth0.f32", chorus},
                        {"flanger", "flanger_depth0.f32", flanger}};
  const std::vector<float> x = read_effect_f32("input.f32");
  for (const Case& c : cases) {
    const std::vector<float> want = read_effect_f32(c.reference);
    ASSERT_EQ(want.size(), x.size());
    for (const size_t block : {size_t{1}, size_t{64}}) {
      const tq::test::StereoSignal got = render_unit(c.s, false, x, 44100.0f, block);
      double worst = 0.0;
      size_t at = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        const double e = std::fabs(double(got.l[i]) - want[i]);
        if (e > worst) worst = e, at = i;
      }
      EXPECT_LT(worst, 2e-6) << c.name << " block " << block << " at " << at << ": " << got.l[at] << " vs " << want[at];
      EXPECT_EQ(got.l, got.r) << c.name;
    }
  }
}

// Full depth and resonance at the fastest rate, against a float32 model of the
// formulas: the coefficients follow a falling-ramp LFO every 8 frames from the
// first, the right channel a quarter cycle ahead.
TEST(ModulationSections, PhaserSweepFollowsItsLfo) {
  const std::vector<float> x = read_effect_f32("input.f32");
  const std::vector<float> want = read_effect_f32("phaser_swept.f32");
  const size_t n = want.size() / 2;
  mpc::EffectSettings s;
  s.phaser_on = true;
  s.phaser_rate = s.phaser_depth = s.phaser_resonance = 10.0f;
  const tq::test::StereoSignal got = render_unit(s, false, std::vector<float>(x.begin(), x.begin() + n), 44100.0f, 37);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_NEAR(got.l[i], want[i], 1e-5f) << i;
    ASSERT_NEAR(got.r[i], want[n + i], 1e-5f) << i;
  }
  EXPECT_NE(got.l, got.r);
}

}  // namespace
