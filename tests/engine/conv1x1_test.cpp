/*
 * Checks a pointwise convolution against stored torch outputs, against a weight layout worked out
 * by index, and on the arguments it must refuse. The tests that run samples construct the layer,
 * load weights through a cursor, set the buffer size, then call process and read get_output. The
 * layout test stops after loading, because it compares stored coefficients and needs no buffers.
 */
#include "engine/conv1x1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/engine/core_fixture.h"

namespace {

using nam::Conv1x1;
using nam::WeightCursor;

// Against torch's kernel-1 conv1d, fed as views inside a taller matrix so the
// column stride exceeds the row count.
TEST(Conv1x1, MatchesTorchOnStridedViewsAcrossBlockSplits) {
  const std::vector<std::vector<int>> splits = {{1, 7, 16, 3}, {16}, {50}};
  for (const auto& c : tq::test::load_conv_cases("conv1x1.json")) {
    Conv1x1 conv(c.in_channels, c.out_channels, c.bias, c.groups);
    WeightCursor cursor(c.weights);
    conv.set_weights(cursor);
    EXPECT_TRUE(cursor.at_end()) << c.name;
    EXPECT_EQ(conv.is_depthwise(), c.name == "depthwise") << c.name;
    // The input sits in rows 1 to in_channels, with one row of 99s above it and two below. Code
    // that ignored the column stride would read those 99s and miss the tolerance by far.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant(c.in_channels + 3, c.frames, 99.0f);
    tall.middleRows(1, c.in_channels) = c.input;
    // The floor of 1 keeps the tolerance absolute for quiet outputs and makes it relative for loud
    // ones.
    const float peak = std::max(1.0f, c.output.cwiseAbs().maxCoeff());
    for (const auto& split : splits) {
      conv.set_max_buffer_size(*std::max_element(split.begin(), split.end()));
      Eigen::MatrixXf out(c.out_channels, c.frames);
      int t = 0;
      for (size_t b = 0; t < c.frames; ++b) {
        // The pattern repeats until the frames run out, and the last block is cut to what remains.
        const int n = std::min(split[b % split.size()], c.frames - t);
        conv.process(tall.block(1, t, c.in_channels, n), n);
        // The output has to be copied out here, because the next process call overwrites its
        // leading columns.
        out.middleCols(t, n) = conv.get_output().leftCols(n);
        t += n;
      }
      EXPECT_LE((out - c.output).cwiseAbs().maxCoeff(), 1e-5f * peak) << c.name << " split[0]=" << split[0];
    }
  }
}

TEST(Conv1x1, ReadsWeightsRowByRowWithinGroupBlocks) {
  struct Case {
    int in, out, groups;
    bool bias;
    int expected_count;
  };
  const Case cases[] = {
      {2, 3, 1, true, 6 + 3},
      {8, 8, 8, true, 8 + 8},  // depthwise
      {4, 4, 2, false, 2 * 2 * 2},
      {4, 6, 2, true, 3 * 2 * 2 + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << "->" << c.out << " g" << c.groups);
    std::vector<float> w(static_cast<size_t>(c.expected_count) + 3);
    // Each weight equals its 1-based position in the stream, so a stored coefficient tells where
    // it was read from. The three spare values let the position check notice a layer that reads
    // too far.
    std::iota(w.begin(), w.end(), 1.0f);
    Conv1x1 conv(c.in, c.out, c.bias, c.groups);
    WeightCursor cursor(w);
    conv.set_weights(cursor);
    EXPECT_EQ(cursor.position(), c.expected_count);
    EXPECT_EQ(conv.get_in_channels(), c.in);
    EXPECT_EQ(conv.get_out_channels(), c.out);
    const int opg = c.out / c.groups, ipg = c.in / c.groups;
    for (int o = 0; o < c.out; ++o) {
      if (conv.is_depthwise()) {
        EXPECT_EQ(conv.depthwise_weights()(o), o + 1.0f);
        continue;
      }
      for (int i = 0; i < c.in; ++i) {
        const int g = o / opg;
        // For 4->6 with 2 groups, ipg is 2 and opg is 3. Row 4, column 3 lies in group 1 for both,
        // so it expects 4 * 2 + (3 - 2) + 1 = 10; column 0 belongs to group 0 and must be zero.
        const float expected = i / ipg == g ? static_cast<float>(o * ipg + (i - g * ipg) + 1) : 0.0f;
        EXPECT_EQ(conv.weight()(o, i), expected) << o << "," << i;
      }
    }
    const int before_bias = c.expected_count - (c.bias ? c.out : 0);
    for (int o = 0; o < conv.bias().size(); ++o) EXPECT_EQ(conv.bias()(o), before_bias + o + 1.0f);
  }
}

TEST(Conv1x1, ShorterBlockOverwritesOnlyItsColumns) {
  Conv1x1 conv(1, 1, true, 1);
  const std::vector<float> w = {2.0f, 1.0f};
  WeightCursor cursor(w);
  conv.set_weights(cursor);
  conv.set_max_buffer_size(4);
  conv.process(Eigen::MatrixXf::Constant(1, 4, 1.0f), 4);
  conv.process(Eigen::MatrixXf::Constant(1, 2, 5.0f), 2);
  // The first call gives 2 * 1 + 1 = 3 in four columns, and the second gives 2 * 5 + 1 = 11 in the
  // first two.
  EXPECT_EQ(conv.get_output(), (Eigen::MatrixXf(1, 4) << 11, 11, 3, 3).finished());
}

// Zero and negative groups never reach a division or build an all-zero layer.
TEST(Conv1x1, RejectsBadGrouping) {
  struct Case {
    int in, out, groups;
    const char* message;
  };
  const Case cases[] = {
      {3, 4, 2, "in_channels (3) must be divisible by numGroups (2)"},
      {4, 5, 2, "out_channels (5) must be divisible by numGroups (2)"},
      {4, 4, 0, "in_channels (4) must be divisible by numGroups (0)"},
      {4, 4, -4, "in_channels (4) must be divisible by numGroups (-4)"},
      {-2, 2, 1, "Conv1x1: channel counts must not be negative"},
  };
  // The -4 case matters because 4 % -4 is 0, so a bare remainder test would accept it.
  for (const auto& c : cases) {
    try {
      Conv1x1 conv(c.in, c.out, true, c.groups);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  Conv1x1 conv(2, 2, false, 1);
  EXPECT_THROW(conv.set_max_buffer_size(-5), std::runtime_error);
}

}  // namespace
