#pragma once
#include <string>

// Where tests find their inputs and the built programs.
namespace tq::test {

std::string source_dir();
std::string binary_dir();
// Committed fixtures under tests/data.
std::string data_path(const std::string& relative);
// A fresh, empty scratch directory for one test (removed by the caller or left in
// the build tree).
std::string scratch_dir(const std::string& name);
// A command prefix that runs one of the built programs, through the emulator in
// cross builds: tool_command("tq-render") -> "qemu-aarch64 ... /build/tq-render".
std::string tool_command(const std::string& tool);
// True in cross builds, whose programs run under an emulator (slowly).
bool emulated();
// Path of the built plugin library.
std::string plugin_path();

}  // namespace tq::test
