#pragma once
// Shared helpers of the effect tests: the fixtures of tools/gen_pedal_eq_delay_fixtures.py
// and tools/gen_modulation_space_fixtures.py, and the largest step of a signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace tq::test {

// A fixture: uint32 count, then that many little-endian values of type T.
template <typename T>
std::vector<T> read_effects_fixture(const std::string& name) {
  std::ifstream in(data_path("effects/" + name), std::ios::binary);
  uint32_t n = 0;
  in.read(reinterpret_cast<char*>(&n), 4);
  std::vector<T> v(n);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
  if (!in) ADD_FAILURE() << "cannot read fixture " << name;
  return v;
}
inline std::vector<float> effects_f32(const std::string& name) { return read_effects_fixture<float>(name); }
inline std::vector<double> effects_f64(const std::string& name) { return read_effects_fixture<double>(name); }

// Largest |x[i] - x[i-1]| for i in [begin, end).
inline float largest_step(const std::vector<float>& x, size_t begin, size_t end) {
  float m = 0.0f;
  for (size_t i = begin < 1 ? 1 : begin; i < end && i < x.size(); ++i) m = std::fmax(m, std::fabs(x[i] - x[i - 1]));
  return m;
}

}  // namespace tq::test
