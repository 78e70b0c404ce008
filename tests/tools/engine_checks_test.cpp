// The numpy checks of the plugin's whole path, run on the built tq-host and
// tonequarry.so: at equal rates against tq-render and scipy's DC blocker, and at
// unequal rates against an independent numpy engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_paths.h"

namespace {

TEST(EngineChecks, NumpyAgreesWithThePluginPath) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  if (tq::test::tool_command("x") != tq::test::binary_dir() + "/x") GTEST_SKIP() << "the scripts run the host natively";
  for (const char* script : {"tools/check_engine_path.py", "tools/check_engine_rates.py"}) {
    const std::string cmd =
        "cd '" + tq::test::source_dir() + "' && /usr/bin/python3 " + script + " '" + tq::test::binary_dir() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

}  // namespace
