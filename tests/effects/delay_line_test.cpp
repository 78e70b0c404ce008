// Delay-line reads against numpy (a shift for whole delays, numpy.interp at n - d
// for fractional ones), the read-after-write rule, and the line sizes.
#include "plugin/effects/delay_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugin/effects/delay_section.h"
#include "tests/effects/effects_fixture.h"

namespace {

using mpc::DelayLine;
using tq::test::effects_f32;
using tq::test::effects_f64;

TEST(DelayLine, ReadsBeforeWritingMatchNumpy) {
  const std::vector<float> x = effects_f32("delay_read_input.f32");
  const std::vector<double> delays = effects_f64("delay_read_delays.f64");
  const std::vector<float> want = effects_f32("delay_read_output.f32");
  ASSERT_EQ(want.size(), delays.size() * x.size());
  for (size_t k = 0; k < delays.size(); ++k) {
    const float d = static_cast<float>(delays[k]);
    DelayLine line;
    line.prepare(300, 290);  // 512 samples: the ring wraps within the fixture
    for (size_t i = 0; i < x.size(); ++i) {
      const float got = line.read(d);
      line.write(x[i]);
      const float w = want[k * x.size() + i];
      if (d == static_cast<float>(static_cast<int>(d))) {
        ASSERT_EQ(got, w) << "d " << d << " i " << i;  // a whole delay is an exact shift
      } else {
        ASSERT_NEAR(got, w, 1e-6f) << "d " << d << " i " << i;
      }
    }
  }
}

// Reading after the write sees the current sample one step later: d - 1.
TEST(DelayLine, ReadAfterWritingIsOneSampleShorter) {
  const std::vector<float> x = effects_f32("delay_read_input.f32");
  DelayLine line;
  line.prepare(64, 60);
  for (size_t i = 0; i < x.size(); ++i) {
    line.write(x[i]);
    ASSERT_EQ(line.read(5.0f), i >= 4 ? x[i - 4] : 0.0f) << i;
  }
  line.clear();
  EXPECT_EQ(line.write_index(), 0);
  EXPECT_EQ(line.read(1.0f), 0.0f);
}

// Lengths computed in double: 2.05 x 48000 lies just below 98400 and truncates to
// 98399 (a float product would give 98400).
TEST(DelayLine, SizesFollowTheRate) {
  struct Case {
    double factor;
    float fs;
    int32_t a, size;
  };
  const Case cases[] = {
      {2.05, 48000, 98399, 131072},
      {2.05, 44100, 90404, 131072},
      {2.05, 96000, 196799, 262144},
      {0.026, 48000, 1248, 2048},
      {0.04, 48000, 1920, 2048},
      {0.04, 44100, 1764, 2048},
      {2.05, 1, 2, 16},
  };
  for (const Case& c : cases) {
    const int32_t a = mpc::line_samples(c.factor, c.fs);
    EXPECT_EQ(a, c.a) << c.factor << " " << c.fs;
    EXPECT_EQ(DelayLine::pow2_size(a + 10), c.size) << c.factor << " " << c.fs;
    DelayLine line;
    line.prepare(a + 10, a + 8);
    EXPECT_EQ(line.size(), c.size);
    EXPECT_EQ(line.max_delay(), a + 8);
  }
  mpc::DelaySection delay;
  delay.prepare(48000);
  EXPECT_EQ(delay.max_delay(), 98399 + 8);
}

}  // namespace
