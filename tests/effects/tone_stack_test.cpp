// The bass/middle/treble equaliser against the Audio EQ Cookbook as scipy
// evaluates it (coefficients, freqz magnitudes, sosfilt on noise), its redesign
// rule and its memories.
#include "plugin/effects/tone_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "tests/effects/effects_fixture.h"

namespace {

using mpc::Biquad;
using mpc::ToneStack;
using tq::test::effects_f32;
using tq::test::effects_f64;

struct Response {
  double magnitude;
  double tolerance;  // what coefficients rounded to float can move it by
};

Response response(const Biquad& q, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
  const std::complex<double> num = double(q.b0) + double(q.b1) * z1 + double(q.b2) * z1 * z1;
  const std::complex<double> den = 1.0 + double(q.a1) * z1 + double(q.a2) * z1 * z1;
  const double h = std::abs(num / den);
  const double sum_b = std::fabs(q.b0) + std::fabs(q.b1) + std::fabs(q.b2);
  const double sum_a = std::fabs(q.a1) + std::fabs(q.a2);
  return {h, 1e-6 * (sum_b + h * sum_a) / std::abs(den) + 1e-7 * h};
}

TEST(ToneStack, CoefficientsAndMagnitudesMatchTheCookbookInScipy) {
  const std::vector<double> rows = effects_f64("tone_stack_cases.f64");
  constexpr size_t kRow = 4 + 15 + 5;
  ASSERT_EQ(rows.size() % kRow, 0u);
  ASSERT_GE(rows.size() / kRow, 8u);
  for (size_t c = 0; c < rows.size() / kRow; ++c) {
    const double* r = &rows[c * kRow];
    const float fs = static_cast<float>(r[3]);
    ToneStack t;
    t.reset();
    t.update(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), fs);
    for (int s = 0; s < 3; ++s) {
      const Biquad& q = t.section(s);
      const float got[5] = {q.b0, q.b1, q.b2, q.a1, q.a2};
      for (int k = 0; k < 5; ++k) {
        const double want = r[4 + 5 * s + k];
        EXPECT_NEAR(got[k], want, 2e-6 * std::fmax(1.0, std::fabs(want)))
            << "case " << c << " section " << s << " k " << k;
      }
    }
    // freqz of the double design; ours is the float design, so the shelves'
    // low end, where the poles sit close to z = 1, moves by more than an ulp.
    const double* m = r + 19;
    const struct {
      int section;
      double f;
    } points[] = {{0, 0.0}, {0, 140.0}, {0, fs / 2.0}, {1, 650.0}, {2, fs / 2.0}};
    for (int k = 0; k < 5; ++k) {
      const Response h = response(t.section(points[k].section), points[k].f, fs);
      EXPECT_NEAR(h.magnitude, m[k], h.tolerance) << "case " << c << " point " << k;
    }
    // The knob ends are +/-12 dB: a shelf's far end, the peak's centre.
    const double bass_db = (r[0] - 5.0) * 2.4;
    EXPECT_NEAR(20.0 * std::log10(m[0]), bass_db, 1e-9) << c;
    EXPECT_NEAR(20.0 * std::log10(m[3]), (r[1] - 5.0) * 2.4, 1e-9) << c;
  }
}

TEST(ToneStack, SectionsOnNoiseMatchSosfilt) {
  const std::vector<float> x = effects_f32("tone_stack_noise.f32");
  struct Case {
    const char* file;
    float bass, middle, treble, fs;
  };
  const Case cases[] = {{"tone_stack_sosfilt_a.f32", 10, 0, 10, 48000}, {"tone_stack_sosfilt_b.f32", 3, 7, 2, 44100}};
  for (const Case& c : cases) {
    const std::vector<float> want = effects_f32(c.file);
    ASSERT_EQ(want.size(), x.size());
    ToneStack t;
    t.reset();
    t.update(c.bass, c.middle, c.treble, c.fs);
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
      peak = std::fmax(peak, std::fabs(want[i]));
      worst = std::fmax(worst, std::fabs(t.process_sample(x[i]) - want[i]));
    }
    EXPECT_LT(worst, 1e-4f * peak) << c.file;
  }
}

TEST(ToneStack, FlatKnobsPassTheSignalUnchanged) {
  const std::vector<float> x = effects_f32("tone_stack_noise.f32");
  for (const float fs : {8000.0f, 44100.0f, 48000.0f, 192000.0f}) {
    ToneStack t;
    t.reset();
    t.update(5, 5, 5, fs);
    for (float v : x) ASSERT_EQ(t.process_sample(v), v) << fs;
  }
}

// Only a knob change redesigns, however small; a reset forces it. The filter
// memories stay over blocks in which the equaliser is not run.
TEST(ToneStack, RedesignsOnAnyKnobChangeAndOnReset) {
  ToneStack t;
  t.reset();
  t.update(7, 5, 5, 48000);
  const float b0 = t.section(0).b0;
  t.update(7, 5, 5, 96000);  // no knob changed: the design stays
  EXPECT_EQ(t.section(0).b0, b0);
  t.update(std::nextafter(7.0f, 8.0f), 5, 5, 96000);
  EXPECT_NE(t.section(0).b0, b0);
  // The middle or the treble alone redesigns too (the low shelf picks up the rate).
  for (int knob = 1; knob < 3; ++knob) {
    ToneStack u;
    u.reset();
    u.update(7, 5, 5, 48000);
    const float next = std::nextafter(5.0f, 6.0f);
    u.update(7, knob == 1 ? next : 5.0f, knob == 2 ? next : 5.0f, 96000);
    EXPECT_NE(u.section(0).b0, b0) << knob;
  }
  t.update(7, 5, 5, 96000);
  const float b0_96k = t.section(0).b0;
  EXPECT_NE(b0_96k, b0);

  // Memories: a block that skips the filter leaves them; reset clears them.
  for (int i = 0; i < 100; ++i) t.process_sample(0.5f);
  ToneStack fresh;
  fresh.reset();
  fresh.update(7, 5, 5, 96000);
  EXPECT_NE(t.process_sample(0.0f), fresh.process_sample(0.0f));
  t.reset();
  t.update(7, 5, 5, 48000);  // same knobs, but the reset forces the 48 kHz design
  EXPECT_EQ(t.section(0).b0, b0);
  EXPECT_EQ(t.process_sample(0.0f), 0.0f);
}

// A reset clears the memories of every section: each one away from flat on its own.
TEST(ToneStack, ResetClearsEverySection) {
  const float knobs[3][3] = {{9, 5, 5}, {5, 1, 5}, {5, 5, 8}};
  for (const auto& k : knobs) {
    ToneStack t;
    t.reset();
    t.update(k[0], k[1], k[2], 48000);
    for (int i = 0; i < 100; ++i) t.process_sample(0.5f);
    t.reset();
    t.update(k[0], k[1], k[2], 48000);
    EXPECT_EQ(t.process_sample(0.0f), 0.0f) << k[0] << " " << k[1] << " " << k[2];
  }
}

// A rate that is not finite and positive keeps the last valid one.
TEST(ToneStack, UnusableRateKeepsTheLastOne) {
  ToneStack want;
  want.reset();
  want.update(9, 2, 8, 44100);
  for (const float bad : {0.0f, -48000.0f, NAN, INFINITY}) {
    ToneStack t;
    t.reset();
    t.update(5, 5, 5, 44100);
    t.update(9, 2, 8, bad);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(t.section(s).b0, want.section(s).b0) << bad;
      EXPECT_EQ(t.section(s).a1, want.section(s).a1) << bad;
    }
  }
}

}  // namespace
