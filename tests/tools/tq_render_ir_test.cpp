// tq-render with a ".wav" impulse response in place of a model reproduces
// numpy.convolve (tools/gen_ir_fixtures.py) in every accepted sample format.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"

namespace {

// Keeps just the samples. Tool output and expected files pass through the same reader, so both
// sides of a comparison get the same conversion to float.
std::vector<float> samples(const std::string& path) { return nam::read_wav_impulse_response(path).samples; }

TEST(TqRenderImpulseResponse, ReproducesNumpyForShortAndLongResponsesInEveryFormat) {
  const std::string scratch = tq::test::scratch_dir("tq_render_ir");
  const std::string input = tq::test::data_path("ir/input.wav");
  struct Case {
    std::string ir, expected, block;
  };
  std::vector<Case> cases;
  // Every format of one length is held against the same expected file, so 2 x 4 gives eight cases.
  // Their empty block text leaves the tool on its default block size.
  for (const char* length : {"short", "long"})
    for (const char* format : {"pcm16", "pcm24", "pcm32", "float"})
      cases.push_back(
          {std::string("ir_") + length + "_" + format + ".wav", std::string("expected_") + length + ".wav", ""});
  cases.push_back({"ir_long_pcm24.wav", "expected_long.wav", " --block 37"});
  cases.push_back({"ir_stereo_sox.wav", "expected_stereo_left.wav", " --block 128"});
  // Each case overwrites the same out.wav, so the exit status must be asserted before reading:
  // after a failed run the file could still hold the previous case's samples.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ir + c.block);
    const std::string out = scratch + "/out.wav";
    const std::string cmd = tq::test::tool_command("tq-render") + " " + tq::test::data_path("ir/" + c.ir) + " " +
                            input + " " + out + c.block;
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    const std::vector<float> got = samples(out);
    const std::vector<float> want = samples(tq::test::data_path("ir/" + c.expected));
    ASSERT_EQ(got.size(), want.size());
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
      peak = std::max(peak, std::fabs(double(want[i])));
      worst = std::max(worst, std::fabs(double(got[i]) - double(want[i])));
    }
    // The bound scales with the loudest expected sample: a peak of 0.5 allows an error of 1e-6.
    EXPECT_LE(worst, 2e-6 * peak);
  }
}

}  // namespace
