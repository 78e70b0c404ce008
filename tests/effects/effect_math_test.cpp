// The shared effect functions at the points their formulas fix: the rational tanh
// and its bounds, the falling-ramp tri, the parabolic sine, the flush of tiny
// values and the phase kept in [0, 1).
#include "plugin/effects/effect_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(EffectMath, PadeTanhFormulaAndBounds) {
  for (const double x : {0.0, 0.1, -0.5, 1.0, 2.0, -3.0, 4.5, 4.97}) {
    const double x2 = x * x;
    const double want = x * (135135 + x2 * (17325 + x2 * (378 + x2))) / (135135 + x2 * (62370 + x2 * (3150 + 28 * x2)));
    EXPECT_NEAR(mpc::pade_tanh(static_cast<float>(x)), want, 2e-7 * std::fmax(1.0, std::fabs(want))) << x;
    EXPECT_NEAR(mpc::pade_tanh(static_cast<float>(x)), std::tanh(x), 2e-3) << x;  // an approximation of tanh
  }
  for (const float x : {std::nextafter(4.97f, 5.0f), 5.0f, 40.0f, INFINITY}) {
    EXPECT_EQ(mpc::pade_tanh(x), 1.0f) << x;
    EXPECT_EQ(mpc::pade_tanh(-x), -1.0f) << x;
  }
}

// tri is 1 - 2 (p - floor p): a ramp falling from 1 to -1 over each cycle, not a
// symmetric triangle.
TEST(EffectMath, TriFallsOverEachCycle) {
  const struct {
    float p, want;
  } cases[] = {{0.0f, 1.0f},      {0.25f, 0.5f}, {0.5f, 0.0f},   {0.75f, -0.5f},
               {0.999f, -0.998f}, {1.25f, 0.5f}, {-0.25f, -0.5f}};
  for (const auto& c : cases) EXPECT_NEAR(mpc::tri(c.p), c.want, 1e-6f) << c.p;
}

TEST(EffectMath, ParabolicSineOverOneCycle) {
  const struct {
    float t, want;
  } cases[] = {{0.0f, 0.0f},  {0.5f, 1.0f},   {-0.5f, -1.0f},  {1.0f, 0.0f},
               {-1.0f, 0.0f}, {0.25f, 0.75f}, {-0.75f, -0.75f}};
  for (const auto& c : cases) EXPECT_NEAR(mpc::parabolic_sine(c.t), c.want, 1e-6f) << c.t;
}

TEST(EffectMath, FlushBelow1em15) {
  const struct {
    float v, want;
  } cases[] = {{9.9e-16f, 0.0f}, {-9.9e-16f, 0.0f}, {1e-45f, 0.0f}, {2e-15f, 2e-15f}, {-2e-15f, -2e-15f}, {0.5f, 0.5f}};
  for (const auto& c : cases) EXPECT_EQ(mpc::flush(c.v), c.want) << c.v;
}

// Advanced in float, the phase drops its integer part and stays in [0, 1).
TEST(EffectMath, PhaseStaysInTheUnitInterval) {
  float phase = 0.0f, reference = 0.0f;
  const float step = 5.3f / 48000.0f;
  for (int i = 0; i < 480000; ++i) {
    phase = mpc::advance_phase(phase, step);
    reference += step;
    reference -= std::floor(reference);
    ASSERT_EQ(phase, reference) << i;
    ASSERT_GE(phase, 0.0f) << i;
    ASSERT_LT(phase, 1.0f) << i;
  }
  EXPECT_EQ(mpc::advance_phase(0.75f, 0.5f), 0.25f);
  EXPECT_EQ(mpc::advance_phase(0.5f, 0.5f), 0.0f);
}

}  // namespace
