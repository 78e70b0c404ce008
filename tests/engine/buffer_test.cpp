/*
 * Checks how nam::Buffer sizes, fills and rewinds its sample history. ProbeBuffer exposes the
 * protected parts: each feed stores one block and then moves the offset on, and a counter records
 * when the history wraps. The cases follow a stream past the end of the storage, go through a
 * receptive field of zero, and end with the sizes that must be refused before memory is taken.
 */
#include "engine/buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Consumes blocks as a receptive-field model does: update, then advance.
class ProbeBuffer : public nam::Buffer {
 public:
  using nam::Buffer::Buffer;
  using nam::Buffer::reserve_buffers;
  // Passes the address of one channel pointer, so it suits a single input channel; the two-channel
  // case calls update_buffers with its own array and leaves the offset alone.
  void feed(const std::vector<double>& block) {
    double* in = const_cast<double*>(block.data());
    update_buffers(&in, static_cast<int>(block.size()));
    input_buffer_offset_ += static_cast<std::int64_t>(block.size());
  }
  void set_offset(std::int64_t offset) { input_buffer_offset_ = offset; }
  int rewinds = 0;
  void rewind_buffers() override {
    ++rewinds;
    nam::Buffer::rewind_buffers();
  }
};

std::vector<double> ramp(double start, int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = start + i;
  return v;
}

TEST(Buffer, GrowsToAPowerOfTwoAndRewindsKeepingTheReceptiveField) {
  ProbeBuffer buffer(1, 2, 4, 48000.0);
  EXPECT_EQ(buffer.input_buffers()[0].size(), 128u);
  EXPECT_EQ(buffer.input_buffer_offset(), 4);
  EXPECT_TRUE(buffer.output_buffers()[0].empty());

  // First block of 64: m = 4 + 32 * 64 = 2052, so 4096 zeros; the block lands at 4..67.
  buffer.feed(ramp(1, 64));
  ASSERT_EQ(buffer.input_buffers()[0].size(), 4096u);
  EXPECT_EQ(buffer.input_buffers()[0][3], 0.0f);
  EXPECT_EQ(buffer.input_buffers()[0][4], 1.0f);
  EXPECT_EQ(buffer.input_buffers()[0][67], 64.0f);
  EXPECT_EQ(buffer.output_buffers()[1], std::vector<float>(64, 0.0f));

  // Blocks up to offset 4036: 4036 + 64 > 4096 rewinds the last 4 samples to the front.
  for (int b = 1; b < 63; ++b) buffer.feed(ramp(1 + 64 * b, 64));
  // 4 + 63 * 64 = 4036, still without a rewind: the 63rd block ended inside the 4096 samples.
  EXPECT_EQ(buffer.input_buffer_offset(), 4036);
  EXPECT_EQ(buffer.rewinds, 0);
  buffer.feed(ramp(1 + 64 * 63, 64));
  EXPECT_EQ(buffer.rewinds, 1);
  const auto& h = buffer.input_buffers()[0];
  // 63 blocks of 64 carried the values 1 to 4032, so the four kept are 4029 to 4032 and the new
  // block follows directly from index 4.
  EXPECT_EQ(std::vector<float>(h.begin(), h.begin() + 4), (std::vector<float>{4029, 4030, 4031, 4032}));
  EXPECT_EQ(h[4], 4033.0f);
  EXPECT_EQ(h[67], 4096.0f);
  EXPECT_EQ(buffer.input_buffer_offset(), 68);

  // A shorter block leaves exactly its own count of output zeros.
  buffer.feed(ramp(0, 5));
  EXPECT_EQ(buffer.output_buffers()[0], std::vector<float>(5, 0.0f));
}

TEST(Buffer, ZeroReceptiveFieldAndEmptyBlocks) {
  ProbeBuffer buffer(2, 1, 0, -1.0);
  EXPECT_TRUE(buffer.input_buffers()[0].empty());
  double* none[2] = {nullptr, nullptr};
  buffer.update_buffers(none, 0);
  EXPECT_TRUE(buffer.input_buffers()[0].empty());
  EXPECT_TRUE(buffer.output_buffers()[0].empty());
  std::vector<double> a = ramp(1, 3), b = ramp(10, 3);
  double* in[2] = {a.data(), b.data()};
  buffer.update_buffers(in, 3);
  EXPECT_EQ(buffer.input_buffers()[1].size(), 128u);  // 32 * 3 = 96 -> 128
  EXPECT_EQ(buffer.input_buffers()[1][2], 12.0f);
  // Jumps near the end without feeding: 127 + 3 exceeds 128, so the next update rewinds. With no
  // receptive field nothing is carried over and the block starts at 0.
  buffer.set_offset(127);
  buffer.update_buffers(in, 3);
  EXPECT_EQ(buffer.rewinds, 1);
  EXPECT_EQ(buffer.input_buffer_offset(), 0);
  EXPECT_EQ(buffer.input_buffers()[0][0], 1.0f);
}

// Sizes from a file are checked in 64-bit before the history is allocated.
TEST(Buffer, RejectsNegativeOrAbsurdReceptiveFields) {
  for (const int rf : {-1, INT_MIN, INT_MAX, static_cast<int>(nam::Buffer::kMaxReceptiveField + 1)})
    EXPECT_THROW(ProbeBuffer(1, 1, rf, 48000.0), std::runtime_error) << rf;
  EXPECT_NO_THROW(ProbeBuffer(1, 1, 0, 48000.0));
  EXPECT_THROW(ProbeBuffer(0, 1, 4, 48000.0), std::runtime_error);
  ProbeBuffer buffer(1, 1, 4, 48000.0);
  EXPECT_THROW(buffer.reserve_buffers(-1), std::runtime_error);
  EXPECT_THROW(buffer.reserve_buffers(INT_MAX), std::runtime_error);
  // The same sum as for a fed block: 4 + 32 * 64 = 2052, rounded up to 4096.
  buffer.reserve_buffers(64);
  EXPECT_EQ(buffer.input_buffers()[0].size(), 4096u);
}

}  // namespace
