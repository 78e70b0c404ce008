// The A2 PyTorch fixtures rendered by tq-render, the offline tool that runs a
// model file over a WAV file block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"

namespace {

TEST(A2Render, FixturesMatchPyTorch) {
  const std::string dir = tq::test::scratch_dir("a2_render");
  for (int ch : {3, 8}) {
    const std::string stem = tq::test::data_path("a2/a2_ch" + std::to_string(ch));
    // Read once per channel count, since both block sizes must reproduce the same reference.
    const auto expected = nam::read_wav_impulse_response(stem + "_reference.wav");
    for (int block : {64, 128}) {
      const std::string out = dir + "/ch" + std::to_string(ch) + "_" + std::to_string(block) + ".wav";
      const std::string cmd = tq::test::tool_command("tq-render") + " " + stem + ".nam " +
                              tq::test::data_path("a2/a2_input.wav") + " " + out + " --block " + std::to_string(block);
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      const auto rendered = nam::read_wav_impulse_response(out);
      // The loop below indexes both signals by t, so unequal lengths must stop the test here.
      ASSERT_EQ(rendered.samples.size(), expected.samples.size());
      EXPECT_EQ(rendered.sample_rate, 48000.0);
      for (size_t t = 0; t < expected.samples.size(); ++t) {
        const double r = expected.samples[t];
        // The tolerance is absolute near silence and grows with the sample: 2e-5 at r = 0, 4e-5 at
        // r = 1. ASSERT ends the test at the first bad frame instead of printing one message per
        // frame.
        ASSERT_NEAR(rendered.samples[t], r, 2e-5 * (1.0 + std::fabs(r))) << ch << " frame " << t << " block " << block;
      }
    }
  }
}

}  // namespace
