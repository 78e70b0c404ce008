// The reverb's network against scipy's Hadamard matrix, its line lengths and
// gains, its mix ends, and its decay time measured by Schroeder integration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "plugin/effects/reverb_section.h"
#include "tests/effects/section_fixture.h"

namespace {

using mpc::ReverbSection;
using tq::test::read_effect_f32;

TEST(ReverbSection, MixingMatrixIsScipysHadamard) {
  const std::vector<float> want = read_effect_f32("hadamard8.f32");
  ASSERT_EQ(want.size(), 64u);
  for (int32_t k = 0; k < 8; ++k) {
    for (int32_t j = 0; j < 8; ++j)
      EXPECT_EQ(ReverbSection::hadamard(k, j), want[static_cast<size_t>(8 * k + j)]) << k << "," << j;
  }
}

TEST(ReverbSection, LineLengthsAndGains) {
  struct Case {
    int32_t type;
    float fs;
    float decay_knob;
    float length0;
    float gain0;  // 0: not checked
  };
  const double hall_gain = std::pow(10.0, -3.0 * 1.2 * 1087.0 / (0.4 * 44100.0));
  const Case cases[] = {
      {1, 44100.0f, 0.0f, 1304.4f, static_cast<float>(hall_gain)},  // about 0.600017
      {0, 44100.0f, 0.0f, 547.848f, 0.0f},
      {2, 44100.0f, 5.0f, 1.2f * 0.68f * 1087.0f, 0.0f},
      {3, 48000.0f, 10.0f, 1.44f * 1087.0f * 48000.0f / 44100.0f, 0.0f},
  };
  for (const Case& c : cases) {
    ReverbSection reverb;
    reverb.prepare(c.fs);
    mpc::EffectSettings s;
    s.reverb_on = true;
    s.reverb_type = c.type;
    s.reverb_decay = c.decay_knob;
    mpc::UnitSettings u;
    mpc::time_unit_settings(s, u);
    reverb.setup(u, 120.0, true);
    EXPECT_NEAR(reverb.line_length(0), c.length0, 1e-3f) << c.type;
    if (c.gain0 > 0.0f) {
      EXPECT_NEAR(reverb.line_gain(0), c.gain0, 2e-6f) << c.type;
    }
    // The shimmer's 1.44 x base still fits in lines sized for 1.45 x base.
    const float scale = reverb.line_length(0) / 1087.0f;
    const float bases[8] = {1087, 1283, 1481, 1627, 1823, 2017, 2237, 2459};
    for (int32_t k = 0; k < 8; ++k)
      EXPECT_NEAR(reverb.line_length(k), scale * bases[k], 2e-3f) << c.type << " line " << k;
  }
  EXPECT_NEAR(hall_gain, 0.600017, 1e-6);
}

// From start-up over noise and into its tail, against a float32 model written
// from the formulas: Hall at 48 kHz, and Shimmer at decay 10, where the shimmer
// feed's 20 Hz high-pass is in the loop.
TEST(ReverbSection, MatchesAFloat32ModelOfItsFormulas) {
  struct Case {
    const char* reference;
    float fs;
    int32_t type;
    float decay, tone, mix;
  };
  const Case cases[] = {{"reverb_hall.f32", 48000.0f, 1, 3.0f, 6.0f, 8.0f},
                        {"reverb_shimmer.f32", 44100.0f, 3, 10.0f, 2.0f, 10.0f}};
  std::vector<float> x = read_effect_f32("input.f32");
  x.resize(x.size() + 4000, 0.0f);
  for (const Case& c : cases) {
    const std::vector<float> want = read_effect_f32(c.reference);
    ASSERT_EQ(want.size(), 2 * x.size());
    mpc::EffectSettings s;
    s.reverb_on = true;
    s.reverb_type = c.type;
    s.reverb_decay = c.decay;
    s.reverb_tone = c.tone;
    s.reverb_mix = c.mix;
    const tq::test::StereoSignal got = tq::test::render_unit(s, true, x, c.fs, 37);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      worst = std::max(worst, std::fabs(double(got.l[i]) - want[i]));
      worst = std::max(worst, std::fabs(double(got.r[i]) - want[x.size() + i]));
    }
    EXPECT_LT(worst, 1e-5) << c.reference;
  }
}

// Mix 0 passes the input to the clipper; a silent shimmer stays silent.
TEST(ReverbSection, MixEnds) {
  const std::vector<float> x = read_effect_f32("input.f32");
  mpc::EffectSettings s;
  s.reverb_on = true;
  s.reverb_type = 1;
  s.reverb_mix = 0.0f;
  const tq::test::StereoSignal dry = tq::test::render_unit(s, true, x, 44100.0f);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(dry.l[i], mpc::unit_clip(x[i])) << i;
  s.reverb_type = 3;
  s.reverb_mix = 10.0f;
  s.reverb_decay = 10.0f;
  const tq::test::StereoSignal silent = tq::test::render_unit(s, true, std::vector<float>(20000, 0.0f), 48000.0f);
  for (size_t i = 0; i < silent.l.size(); ++i) ASSERT_TRUE(silent.l[i] == 0.0f && silent.r[i] == 0.0f) << i;
}

// T30 of an impulse response by Schroeder backward integration: twice the time
// the energy decay curve takes from -5 dB to -35 dB.
double schroeder_t30(const std::vector<float>& h, float fs) {
  std::vector<double> edc(h.size() + 1, 0.0);
  for (size_t i = h.size(); i-- > 0;) edc[i] = edc[i + 1] + double(h[i]) * h[i];
  const auto crossing = [&](double db) {
    const double level = edc[0] * std::pow(10.0, db / 10.0);
    size_t i = 0;
    while (i < h.size() && edc[i] > level) ++i;
    return static_cast<double>(i) / fs;
  };
  return 2.0 * (crossing(-35.0) - crossing(-5.0));
}

TEST(ReverbSection, SchroederMeasureOnAKnownDecay) {
  const float fs = 44100.0f;
  std::vector<float> h(static_cast<size_t>(fs * 1.5f));
  uint32_t seed = 7;
  for (size_t i = 0; i < h.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    h[i] = static_cast<float>(noise * std::pow(10.0, -3.0 * static_cast<double>(i) / (0.8 * fs)));
  }
  EXPECT_NEAR(schroeder_t30(h, fs), 0.8, 0.02);
}

// The network loses 60 dB in the set decay time; the damping (tone 10 here)
// and the diffusers shorten the broadband figure only a little.
TEST(ReverbSection, DecayTimeMatchesTheSetTime) {
  const float fs = 44100.0f;
  for (const int32_t type : {0, 1, 2}) {
    for (const float knob : {0.0f, 3.0f, 6.0f}) {
      const double rt = 0.4 + 7.6 * knob / 10.0;
      mpc::EffectSettings s;
      s.reverb_on = true;
      s.reverb_type = type;
      s.reverb_decay = knob;
      s.reverb_tone = 10.0f;
      s.reverb_mix = 10.0f;
      std::vector<float> x(static_cast<size_t>(fs * (0.8 * rt + 0.3)), 0.0f);
      x[0] = 0.5f;
      const tq::test::StereoSignal ir = tq::test::render_unit(s, true, x, fs, 256);
      const double t30 = schroeder_t30(ir.l, fs);
      EXPECT_NEAR(t30, rt, 0.15 * rt) << "type " << type << " decay " << knob;
    }
  }
}

}  // namespace
