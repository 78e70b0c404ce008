// tq-render runs the composite and slimmable documents the way the plugin does
// (set_slimming, then Reset with prewarm, then blocks), and slimming 0 and 1 give
// the narrow and the full outputs that PyTorch computed for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"

namespace {

const nlohmann::json& expected() {
  static const nlohmann::json value = [] {
    std::ifstream in(tq::test::data_path("slim/expected.json"));
    return nlohmann::json::parse(in);
  }();
  return value;
}

// The reference output of a fixture at a ratio (the case whose ratio matches).
std::vector<double> reference(const std::string& name, double ratio) {
  for (const auto& c : expected()["models"][name])
    if (c["ratio"].get<double>() == ratio) return c["warm"].get<std::vector<double>>();
  return {};
}

}  // namespace

TEST(SlimmableRender, TqRenderGivesNarrowAndFullOutputs) {
  const std::string tool = tq::test::binary_dir() + "/tq-render";
  if (!std::ifstream(tool).good()) GTEST_SKIP() << "tq-render is not built";
  const std::string dir = tq::test::scratch_dir("slimmable_render");
  const std::string input = tq::test::data_path("slim/input.wav");
  const struct {
    const char* name;
    const char* slimming;  // "" = not given
    double ratio;          // the reference case
  } cases[] = {
      {"slim_wavenet_a", "0", 0.0},
      {"slim_wavenet_a", "1", 1.0},
      {"slim_wavenet_b", "0", 0.0},
      {"slim_wavenet_b", "1", 0.5},
      {"container_ca", "0", 0.0},
      {"container_ca", "1", 1.0},
      {"sequential_bc", "", 1.0},
      {"slim_wavenet_a", "", 1.0},
      // A Sequential chain has no size to choose: the ratio leaves it at full size.
      {"sequential_bc", "0", 1.0},
      {"sequential_bc", "1", 1.0},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.name) + " --slimming " + c.slimming;
    const std::string out = dir + "/" + c.name + "_" + c.slimming + ".wav";
    std::string cmd = tq::test::tool_command("tq-render") + " '" + tq::test::data_path(std::string("slim/") + c.name) +
                      ".nam' '" + input + "' '" + out + "' --block 48";
    if (*c.slimming) cmd += std::string(" --slimming ") + c.slimming;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const nam::WavImpulseResponse got = nam::read_wav_impulse_response(out);
    const std::vector<double> want = reference(c.name, c.ratio);
    ASSERT_EQ(got.samples.size(), want.size()) << label;
    ASSERT_FALSE(want.empty()) << label;
    double worst = 0.0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(double(got.samples[i]) - want[i]));
    EXPECT_LT(worst, 1e-5) << label;
  }
}
