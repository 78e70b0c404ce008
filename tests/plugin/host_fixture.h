#pragma once
// Shared helpers of the plugin-as-host-sees-it tests.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vellox_tonequarry.h"
#include "tests/support/counted_fixture.h"
#include "tests/support/test_paths.h"

namespace tq::test {

// A float32 fixture of tests/data/host, written by tools/gen_host_fixtures.py.
inline std::vector<float> read_f32(const std::string& name) { return read_counted_fixture<float>("host/" + name); }

// Switches the process to a locale whose decimal separator is a comma (building
// one under the build tree when the system has none); false when impossible.
inline bool use_decimal_comma_locale() {
  const auto comma = [] {
    const std::lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] == ',';
  };
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") && comma()) return true;
  const std::string dir = binary_dir() + "/test-locale";
  if (!std::filesystem::exists(dir + "/de_DE.UTF-8")) {
    std::filesystem::create_directories(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir + "/de_DE.UTF-8/LC_NUMERIC")) return false;
  }
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") && comma();
  if (!ok) std::setlocale(LC_ALL, "C");
  return ok;
}

// Creates an empty file (and its folders).
inline void touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f)
    std::fclose(f);
  else
    ADD_FAILURE() << "cannot create " << path;
}

// A plugin whose content comes from an empty folder: no models, no IRs.
inline std::unique_ptr<mpc::VelloxTonequarry> bare_plugin(const std::string& name) {
  return std::make_unique<mpc::VelloxTonequarry>(scratch_dir(name));
}

// Stereo buffers of one block.
struct Stereo {
  explicit Stereo(size_t n) : l(n), r(n) {}
  std::vector<float> l, r;
  float* ptr[2] = {nullptr, nullptr};
  float** channels() {
    ptr[0] = l.data();
    ptr[1] = r.data();
    return ptr;
  }
};

}  // namespace tq::test
