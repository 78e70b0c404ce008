// The numpy checks, run on the built tools: the plugin's whole path (tq-host and
// tonequarry.so) at equal rates against tq-render and scipy's DC blocker and at
// unequal rates against an independent numpy engine; and the post-amp sections
// (effect-dump) against float32 models of their formulas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_paths.h"

namespace {

// Why the numpy scripts cannot run here, or empty when they can.
std::string why_not_numpy() {
  if (access("/usr/bin/python3", X_OK) != 0) return "no /usr/bin/python3";
  if (std::system("/usr/bin/python3 -c 'import numpy, scipy, soundfile' > /dev/null 2>&1") != 0)
    return "no numpy, scipy or soundfile";
  if (tq::test::emulated()) return "the scripts run the tools natively";
  return "";
}

TEST(EngineChecks, NumpyAgreesWithThePluginPath) {
  if (const std::string why = why_not_numpy(); !why.empty()) GTEST_SKIP() << why;
  for (const char* script : {"tools/check_engine_path.py", "tools/check_engine_rates.py"}) {
    const std::string cmd =
        "cd '" + tq::test::source_dir() + "' && /usr/bin/python3 " + script + " '" + tq::test::binary_dir() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

TEST(EngineChecks, NumpyAgreesWithTheEffectSections) {
  if (const std::string why = why_not_numpy(); !why.empty()) GTEST_SKIP() << why;
  const std::string cmd = "cd '" + tq::test::source_dir() +
                          "' && /usr/bin/python3 tools/check_effect_sections.py --build '" + tq::test::binary_dir() +
                          "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
