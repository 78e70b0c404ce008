/*
 * Joins compile-time macros into the paths and commands the tests use; only scratch_dir touches
 * the disk.
 */
#include "tests/support/test_paths.h"

#include <filesystem>

namespace tq::test {

std::string source_dir() { return TQ_SOURCE_DIR; }
std::string binary_dir() { return TQ_BINARY_DIR; }
std::string data_path(const std::string& relative) { return std::string(TQ_TEST_DATA_DIR) + "/" + relative; }

std::string scratch_dir(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = fs::path(TQ_BINARY_DIR) / "test-scratch" / name;
  std::error_code ec;
  // With the error code a failed removal does not throw; create_directories is called without one,
  // so a failure there throws and ends the test.
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p.string();
}

std::string tool_command(const std::string& tool) {
  std::string emu = TQ_EMULATOR;
  std::string path = std::string(TQ_BINARY_DIR) + "/" + tool;
  return emu.empty() ? path : emu + " " + path;
}

bool emulated() { return std::string(TQ_EMULATOR).size() > 0; }

std::string plugin_path() { return std::string(TQ_BINARY_DIR) + "/tonequarry.so"; }

}  // namespace tq::test
