#pragma once
// A committed fixture under tests/data: a uint32 count, then that many
// little-endian values of type T (as the tools/gen_*_fixtures.py writers lay it out).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace tq::test {

template <typename T>
std::vector<T> read_counted_fixture(const std::string& relative) {
  std::ifstream in(data_path(relative), std::ios::binary);
  uint32_t n = 0;
  in.read(reinterpret_cast<char*>(&n), 4);
  std::vector<T> v(n);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
  if (!in) ADD_FAILURE() << "cannot read fixture " << relative;
  return v;
}

}  // namespace tq::test
