#pragma once
// Shared helpers of the plugin-as-host-sees-it tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/vellox_tonequarry.h"
#include "tests/support/test_paths.h"

namespace tq::test {

// A float32 fixture written by tools/gen_host_fixtures.py: uint32 count, floats.
inline std::vector<float> read_f32(const std::string& name) {
  std::ifstream in(data_path("host/" + name), std::ios::binary);
  uint32_t n = 0;
  in.read(reinterpret_cast<char*>(&n), 4);
  std::vector<float> v(n);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(float)));
  if (!in) ADD_FAILURE() << "cannot read fixture " << name;
  return v;
}

// Creates an empty file (and its folders).
inline void touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) std::fclose(f);
  else ADD_FAILURE() << "cannot create " << path;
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
