// SampleFifo at its edges: a full ring drops what is pushed, an empty one gives
// zeros, and the indices wrap at the capacity.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/sample_fifo.h"

namespace {

TEST(SampleFifo, DropsWhenFullZerosWhenEmptyAndWraps) {
  mpc::SampleFifo fifo;
  fifo.prepare(4);
  const float a[] = {1, 2, 3};
  const float b[] = {4, 5, 6};
  fifo.push(a, 3);
  EXPECT_EQ(fifo.pop(), 1.0f);
  fifo.push(b, 3);  // 2 3 4 5 fill the ring; 6 is dropped
  EXPECT_EQ(fifo.size(), 4);
  std::vector<float> got;
  for (int i = 0; i < 6; ++i) got.push_back(fifo.pop());
  EXPECT_EQ(got, (std::vector<float>{2, 3, 4, 5, 0, 0}));
  fifo.push_zeros(2);
  fifo.push(a, 3);  // 0 0 1 2, across the wrap
  got.clear();
  for (int i = 0; i < 5; ++i) got.push_back(fifo.pop());
  EXPECT_EQ(got, (std::vector<float>{0, 0, 1, 2, 0}));
  fifo.push(b, 2);
  fifo.clear();
  EXPECT_EQ(fifo.size(), 0);
  EXPECT_EQ(fifo.pop(), 0.0f);
}

}  // namespace
