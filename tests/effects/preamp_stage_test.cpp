// Compressor, drive and fuzz: the one-poles against scipy's lfilter, the drive's
// small-signal path as an lfilter cascade, the compressor's steady gains, the fuzz
// against its formulas in float32 (with the symmetric starve noise), and the
// was-on rules.
#include "plugin/effects/preamp_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin/effects/effect_math.h"
#include "tests/effects/effects_fixture.h"

namespace {

using mpc::EffectSettings;
using mpc::PreampStage;
using tq::test::effects_f32;
using tq::test::effects_f64;

float max_abs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

std::vector<float> run(PreampStage& p, const EffectSettings& s, const std::vector<float>& x) {
  p.update(s);
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = p.process_sample(x[i]);
  return y;
}

TEST(PreampStage, OnePolesMatchLfilter) {
  const std::vector<double> cases = effects_f64("one_pole_cases.f64");
  const std::vector<float> x = effects_f32("one_pole_noise.f32");
  const std::vector<float> want = effects_f32("one_pole_lfilter.f32");
  ASSERT_EQ(want.size(), cases.size() / 3 * x.size());
  for (size_t c = 0; c < cases.size() / 3; ++c) {
    const float k = mpc::one_pole_coef(static_cast<float>(cases[3 * c]), static_cast<float>(cases[3 * c + 1]));
    // Single precision: 1 - exp(-x) keeps the absolute error of exp near 1.
    EXPECT_NEAR(k, cases[3 * c + 2], 1.2e-7) << c;
    float s = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
      s = s + k * (x[i] - s);
      ASSERT_NEAR(s, want[c * x.size() + i], 2e-6f) << c << " " << i;
    }
  }
}

// At 1e-5 the saturator is linear, so the drive is level x tone(x + 0.28 (G - 1)
// 3.5714285 (x - pre(x))): one-pole corners 720 Hz and 800..7000 Hz, the latter
// limited to 0.45 fs.
TEST(PreampStage, DriveSmallSignalMatchesLfilterCascade) {
  const std::vector<double> cases = effects_f64("drive_small_cases.f64");
  const std::vector<float> x = effects_f32("drive_small_input.f32");
  const std::vector<float> want = effects_f32("drive_small_output.f32");
  ASSERT_EQ(want.size(), cases.size() / 4 * x.size());
  for (size_t c = 0; c < cases.size() / 4; ++c) {
    PreampStage p;
    p.prepare(static_cast<float>(cases[4 * c + 3]));
    EffectSettings s;
    s.drive_on = true;
    s.drive_amount = static_cast<float>(cases[4 * c]);
    s.drive_tone = static_cast<float>(cases[4 * c + 1]);
    s.drive_level = static_cast<float>(cases[4 * c + 2]);
    const std::vector<float> y = run(p, s, x);
    const std::vector<float> w(want.begin() + static_cast<long>(c * x.size()),
                               want.begin() + static_cast<long>((c + 1) * x.size()));
    const float tol = 1e-4f * max_abs(w);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], w[i], tol) << c << " " << i;
  }
}

// A steady input whose envelope sits at in_db settles at 1.2 pade_tanh(x g / 1.2)
// with g the closed-form gain: make-up M = 0.3 (8 + 3.7 sustain) + 2.4 (level - 5)
// less 5/6 of the excess over the threshold -8 - 3.7 sustain.
TEST(PreampStage, CompressorSettlesAtItsClosedFormGain) {
  struct Case {
    float sustain, level, in_db, gain_db;
  };
  const Case cases[] = {
      {0, 5, -20, 2.4f},                        // below the -8 dB threshold
      {10, 5, -5, 13.5f - 40.0f * 0.8333333f},  // 40 dB over -45 dB
      {10, 10, -5, 25.5f - 40.0f * 0.8333333f},
      {5, 0, -30, 0.3f * 26.5f - 12.0f},  // below -26.5 dB
  };
  for (const Case& c : cases) {
    for (const float fs : {44100.0f, 48000.0f}) {
      PreampStage p;
      p.prepare(fs);
      EffectSettings s;
      s.comp_on = true;
      s.comp_sustain = c.sustain;
      s.comp_level = c.level;
      const float x = std::pow(10.0f, c.in_db / 20.0f);
      const std::vector<float> y = run(p, s, std::vector<float>(static_cast<size_t>(fs), x));
      const float g = std::pow(10.0f, c.gain_db / 20.0f);
      EXPECT_NEAR(y.back(), 1.2f * mpc::pade_tanh(x * g * 0.8333333f), 2e-5f) << c.sustain << " " << c.in_db;
    }
  }
  // The ceiling: however hot, the compressor stays within +/-1.2.
  PreampStage p;
  p.prepare(48000);
  EffectSettings s;
  s.comp_on = true;
  s.comp_sustain = 0;
  s.comp_level = 10;
  for (float v : run(p, s, std::vector<float>(4800, 30.0f))) ASSERT_LE(std::fabs(v), 1.2f);
}

// The compressor against its formulas in float32: a loud note and a quiet one
// through the attack, the release and the gain's 0.01 glide.
TEST(PreampStage, CompressorMatchesItsFormulas) {
  const std::vector<double> cases = effects_f64("comp_cases.f64");
  const std::vector<float> x = effects_f32("comp_input.f32");
  const std::vector<float> want = effects_f32("comp_output.f32");
  ASSERT_EQ(want.size(), cases.size() / 3 * x.size());
  for (size_t c = 0; c < cases.size() / 3; ++c) {
    EffectSettings s;
    s.comp_on = true;
    s.comp_sustain = static_cast<float>(cases[3 * c]);
    s.comp_level = static_cast<float>(cases[3 * c + 1]);
    PreampStage p;
    p.prepare(static_cast<float>(cases[3 * c + 2]));
    const std::vector<float> y = run(p, s, x);
    // log10f and powf may be an ulp from the correctly rounded values.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[c * x.size() + i], 2e-5f) << c << " " << i;
  }
}

// The fuzz against its formulas in float32 (tools/gen_pedal_eq_delay_fixtures.py): bias 0
// and 6, bias 10 with fat, other rates. The noise is (state >> 9) 2^-22 - 1, in
// [-1, 1), from the state 22222 every fresh stage starts with.
TEST(PreampStage, FuzzMatchesItsFormulas) {
  const std::vector<double> cases = effects_f64("fuzz_cases.f64");
  const std::vector<float> x = effects_f32("fuzz_input.f32");
  const std::vector<float> want = effects_f32("fuzz_output.f32");
  ASSERT_EQ(want.size(), cases.size() / 5 * x.size());
  for (size_t c = 0; c < cases.size() / 5; ++c) {
    const double* r = &cases[5 * c];
    EffectSettings s;
    s.fuzz_on = true;
    s.fuzz_amount = static_cast<float>(r[0]);
    s.fuzz_bias = static_cast<float>(r[1]);
    s.fuzz_volume = static_cast<float>(r[2]);
    s.fuzz_fat = r[3] != 0.0;
    PreampStage p;
    p.prepare(static_cast<float>(r[4]));
    const std::vector<float> y = run(p, s, x);
    const std::vector<float> w(want.begin() + static_cast<long>(c * x.size()),
                               want.begin() + static_cast<long>((c + 1) * x.size()));
    // An ulp of difference in the input high-pass (numpy's float32 exp is not
    // libm's) comes out of the gain and the clippers up to a few hundred times.
    const float tol = 1e-4f * max_abs(w);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], w[i], tol) << c << " " << i;
  }
}

// Bias 0 adds nothing: silence stays exactly silent. Bias 10 puts -0.62 (with
// +/-25 % slow noise around it) between the clippers; the noise is centred, so
// the offset, read back through the second clipper's negative branch, is 0.62.
TEST(PreampStage, FuzzBiasOffsetsAndCentredNoise) {
  PreampStage p;
  p.prepare(48000);
  EffectSettings s;
  s.fuzz_on = true;
  s.fuzz_bias = 0;
  for (float v : run(p, s, std::vector<float>(48000, 0.0f))) ASSERT_EQ(v, 0.0f);

  // With the DC tracker and the output filters taken out of the way (a fresh stage,
  // first sample), the output of silence is the second clipper's value of the offset.
  s.fuzz_bias = 10;
  s.fuzz_volume = 5;
  PreampStage q;
  q.prepare(48000);
  q.update(s);
  const float k = mpc::one_pole_coef(7200.0f, 48000.0f);
  const float m = q.process_sample(0.0f) / (0.3f * k * k * (1.0f - 0.0015f));
  const float offset = std::atanh(-m / 0.7f) / 1.6f;  // q = -offset
  EXPECT_NEAR(offset, 0.62f, 0.62f * 0.25f * 0.01f);

  // Over 10 s the slow noise averages out: the DC tracker (rate 0.0015) ends at
  // the mean of the second clipper's output, and the high-passed output sums to
  // (1 - 0.0015) / 0.0015 times that. Its offset is 0.62 again; a noise in [-1, 0)
  // would pull it to 0.62 x 0.875.
  PreampStage z;
  z.prepare(48000);
  z.update(s);
  double sum = 0.0;
  for (int i = 0; i < 480000; ++i) sum += z.process_sample(0.0f);
  const double tracked = sum / 0.3 * 0.0015 / (1.0 - 0.0015);
  EXPECT_NEAR(std::atanh(-tracked / 0.7) / 1.6, 0.62, 0.003);
}

// One block as the plugin runs it: update, then the samples only when a pedal is on.
std::vector<float> plugin_block(PreampStage& p, const EffectSettings& s, const std::vector<float>& x) {
  p.update(s);
  if (!(s.comp_on || s.drive_on || s.fuzz_on)) return x;
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = p.process_sample(x[i]);
  return y;
}

// Switching a pedal on again starts it afresh when the stage ran while it was
// off (the compressor always does); a drive alone switched off and on across
// blocks in which nothing ran keeps its filters.
TEST(PreampStage, SwitchingOnClearsThePedalsThatSawItOff) {
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.4f * std::sin(0.07f * static_cast<float>(i));
  EffectSettings on, off;
  struct Case {
    const char* name;
    bool EffectSettings::*pedal;
    bool comp_stays_on;
    bool cleared;
  };
  const Case cases[] = {
      {"comp alone", &EffectSettings::comp_on, false, true},
      {"drive beside comp", &EffectSettings::drive_on, true, true},
      {"drive alone", &EffectSettings::drive_on, false, false},
  };
  for (const Case& c : cases) {
    off = EffectSettings();
    off.comp_sustain = 7;
    off.comp_level = 5;
    off.drive_amount = 8;
    off.drive_tone = 3;
    off.drive_level = 5;
    off.comp_on = c.comp_stays_on;
    on = off;
    on.*c.pedal = true;
    PreampStage toggled, fresh;
    toggled.prepare(48000);
    fresh.prepare(48000);
    plugin_block(toggled, on, x);
    plugin_block(fresh, off, x);
    plugin_block(toggled, off, x);
    plugin_block(fresh, off, x);
    const std::vector<float> a = plugin_block(toggled, on, x);
    const std::vector<float> b = plugin_block(fresh, on, x);
    EXPECT_EQ(a == b, c.cleared) << c.name;
  }
}

// The fuzz switched on again after a block in which the stage ran without it
// starts with its high-pass, fat and output filters cleared, its DC tracker kept.
// On silence at bias 0 its first output is then the tracker T decaying, t_n = T
// (1 - 0.0015)^n, taken negated through the two output low-passes: proportional,
// sample by sample, to that response to t_0 = 1. A filter kept from before adds a
// term of another shape; so does a fuzz switched off only across all-off blocks,
// which is not cleared.
TEST(PreampStage, FuzzSwitchedOnAgainClearsItsFilters) {
  std::vector<float> x(600);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  const std::vector<float> silence(200, 0.0f);
  const float k = mpc::one_pole_coef(7200.0f, 48000.0f);
  for (const bool comp_between : {true, false}) {
    EffectSettings fuzz;
    fuzz.fuzz_on = true;
    fuzz.fuzz_amount = 8;
    fuzz.fuzz_volume = 5;
    fuzz.fuzz_fat = true;  // so that the fat filter's state matters
    EffectSettings between = fuzz;
    between.fuzz_on = false;
    between.comp_on = comp_between;
    PreampStage p;
    p.prepare(48000);
    plugin_block(p, fuzz, x);
    plugin_block(p, between, x);
    const std::vector<float> y = plugin_block(p, fuzz, silence);
    double t = 1.0, o1 = 0.0, o2 = 0.0, ratio = 0.0, worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
      t *= 1.0 - 0.0015;
      o1 += k * (-t - o1);
      o2 += k * (o1 - o2);
      if (i == 0) ratio = y[0] / o2;
      worst = std::fmax(worst, std::fabs(y[i] - ratio * o2));
    }
    ASSERT_NE(ratio, 0.0);
    EXPECT_EQ(worst < 1e-5 * std::fabs(ratio), comp_between) << worst / std::fabs(ratio);
  }
}

// The noise generator is seeded once, at creation: a reset clears the filters but
// the noise goes on where it was, so two stages whose noise has run equally long
// agree after a reset, and differ from a fresh stage.
TEST(PreampStage, NoiseIsNotReseededByAReset) {
  EffectSettings s;
  s.fuzz_on = true;
  s.fuzz_bias = 10;
  s.fuzz_volume = 5;
  const std::vector<float> silence(2000, 0.0f);
  std::vector<float> other(500);
  for (size_t i = 0; i < other.size(); ++i) other[i] = 0.3f * std::sin(0.1f * static_cast<float>(i));
  PreampStage a, b, fresh;
  a.prepare(48000);
  b.prepare(48000);
  fresh.prepare(48000);
  run(a, s, std::vector<float>(500, 0.0f));
  run(b, s, other);
  a.reset();
  b.prepare(48000);
  const std::vector<float> ya = run(a, s, silence);
  EXPECT_EQ(ya, run(b, s, silence));
  EXPECT_NE(ya, run(fresh, s, silence));
}

// A rate that is not finite and positive keeps the last valid one.
TEST(PreampStage, UnusableRateKeepsTheLastOne) {
  EffectSettings s;
  s.drive_on = s.fuzz_on = true;
  s.drive_tone = 10;
  const std::vector<float> x = effects_f32("fuzz_input.f32");
  PreampStage want;
  want.prepare(8000);
  const std::vector<float> y = run(want, s, x);
  for (const float bad : {0.0f, -44100.0f, NAN, INFINITY}) {
    PreampStage p;
    p.prepare(8000);
    p.prepare(bad);
    EXPECT_EQ(run(p, s, x), y) << bad;
  }
}

}  // namespace
