/*
 * Checks Conv1D, a causal dilated convolution that is fed block by block and keeps earlier input
 * in a history matrix. The cases share one order of calls: size the layer, load weights through a
 * cursor, set the largest block, then process. They compare the output with reference data, trace
 * where each weight lands, follow the write position through rewinds, and check the steady state
 * after fill_history. The last case covers sizes that must be refused.
 */
#include "engine/conv1d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "tests/engine/core_fixture.h"

namespace {

using nam::Conv1D;
using nam::WeightCursor;

// Runs `input` through the layer in blocks whose sizes cycle through `split`.
Eigen::MatrixXf run_in_blocks(Conv1D& conv, const Eigen::MatrixXf& input, const std::vector<int>& split) {
  Eigen::MatrixXf out(conv.get_out_channels(), input.cols());
  Eigen::Index t = 0;
  for (size_t b = 0; t < input.cols(); ++b) {
    // The last block is cut to what is left: 50 columns in blocks of 16 give 16, 16, 16 and 2.
    const int n = static_cast<int>(std::min<Eigen::Index>(split[b % split.size()], input.cols() - t));
    const Eigen::MatrixXf block = input.middleCols(t, n);
    conv.process(block, n);
    out.middleCols(t, n) = conv.get_output().leftCols(n);
    t += n;
  }
  return out;
}

// Scales the error limit with the loudest reference sample; the floor of 1 keeps a quiet or silent
// reference from demanding an impossibly small error.
float peak(const Eigen::MatrixXf& m) { return std::max(1.0f, m.cwiseAbs().maxCoeff()); }

// The causal dilated convolution against torch's conv1d on left-padded input,
// fed in several block splits; a second pass after resizing must start from
// silence again.
TEST(Conv1D, MatchesTorchAcrossBlockSplits) {
  const std::vector<std::vector<int>> splits = {{1, 7, 16, 3}, {16}, {3, 1, 2}, {50}, {13, 16, 9}};
  for (const auto& c : tq::test::load_conv_cases("conv1d.json")) {
    Conv1D conv;
    conv.set_size(c.in_channels, c.out_channels, c.kernel_size, c.bias, c.dilation, c.groups);
    WeightCursor cursor(c.weights);
    conv.set_weights(cursor);
    EXPECT_TRUE(cursor.at_end()) << c.name;
    EXPECT_EQ(conv.is_depthwise(), c.name == "depthwise") << c.name;
    for (const auto& split : splits) {
      // A block may not exceed the size set here, so the largest entry of the split decides it.
      conv.set_max_buffer_size(*std::max_element(split.begin(), split.end()));
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) conv.set_max_buffer_size(conv.get_max_buffer_size());
        const Eigen::MatrixXf out = run_in_blocks(conv, c.input, split);
        const float err = (out - c.output).cwiseAbs().maxCoeff();
        EXPECT_LE(err, 1e-5f * peak(c.output)) << c.name << " split[0]=" << split[0] << " pass " << pass;
      }
    }
  }
}

// Weight k of the flat list is k + 1, so each entry names its own position.
TEST(Conv1D, ReadsWeightsInGroupBlockOrderWithTapsFastest) {
  struct Case {
    int in, out, k, groups;
    bool bias;
    int expected_count;
  };
  const Case cases[] = {
      {2, 3, 2, 1, true, 3 * 2 * 2 + 3}, {4, 6, 2, 2, true, 3 * 2 * 2 * 2 + 6},
      {4, 4, 3, 4, false, 4 * 3},  // depthwise
      {4, 4, 3, 2, true, 4 * 2 * 3 + 4}, {3, 2, 1, 1, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << "->" << c.out << " K" << c.k << " g" << c.groups);
    // Five spare weights follow the expected ones, so the cursor position shows that the layer
    // took its exact count and not simply the whole list.
    std::vector<float> w(static_cast<size_t>(c.expected_count) + 5);
    std::iota(w.begin(), w.end(), 1.0f);
    Conv1D conv(c.in, c.out, c.k, c.bias, 1, c.groups);
    WeightCursor cursor(w);
    conv.set_weights(cursor);
    EXPECT_EQ(cursor.position(), c.expected_count);

    const int opg = c.out / c.groups, ipg = c.in / c.groups;
    for (int k = 0; k < c.k; ++k)
      for (int o = 0; o < c.out; ++o)
        for (int i = 0; i < c.in; ++i) {
          const int g = o / opg;
          float expected = 0.0f;
          // An output row sees only the inputs of its own group; elsewhere the dense matrix must
          // hold 0. For 4->6, K2, g2, output 4 and input 3 are both in group 1, so tap 1 expects
          // (4 * 2 + 1) * 2 + 1 + 1 = 20.
          if (i / ipg == g) expected = static_cast<float>((o * ipg + (i - g * ipg)) * c.k + k + 1);
          if (conv.is_depthwise()) {
            if (o == i) {
              EXPECT_EQ(conv.depthwise_weights()[k](o), expected) << k << "," << o;
            }
          } else {
            EXPECT_EQ(conv.tap_weights()[k](o, i), expected) << k << "," << o << "," << i;
          }
        }
    // Biases come after all tap weights: in the 4->6 case 24 weights precede them, so the first
    // bias is 25.
    const int before_bias = c.expected_count - (c.bias ? c.out : 0);
    for (int o = 0; o < conv.bias().size(); ++o) EXPECT_EQ(conv.bias()(o), before_bias + o + 1.0f);

    // One weight short: the cursor refuses instead of reading past the list.
    std::vector<float> short_list(w.begin(), w.begin() + (c.expected_count - 1));
    WeightCursor short_cursor(short_list, "Conv1D");
    EXPECT_THROW(conv.set_weights(short_cursor), std::runtime_error);
  }
}

// K = 2, dilation 4, blocks of 8 in a 16-column history; K = 1 rewinds to 0.
TEST(Conv1D, HistoryRewindKeepsTheLookBack) {
  struct Case {
    int k, dilation, max_frames;
    std::vector<int> blocks;
    std::vector<std::int64_t> write_pos_after;
  };
  // With K3 and dilation 2 the look-back is 4 and the history has 16 columns. Blocks of 3 move the
  // write position from 4 to 7, 10, 13 and 16; ending exactly at 16 still fits, and the next block
  // rewinds to 4 and ends at 7.
  const Case cases[] = {
      {2, 4, 8, {8, 8, 8}, {12, 12, 12}},
      {1, 3, 8, {8, 8, 3, 5, 1}, {8, 8, 3, 8, 1}},
      {3, 2, 8, {3, 3, 3, 3, 3}, {7, 10, 13, 16, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "K" << c.k << " d" << c.dilation);
    // One channel, tap 0 = 1, others 0: the output is the input delayed by the look-back.
    std::vector<float> w(static_cast<size_t>(c.k), 0.0f);
    w[0] = 1.0f;
    Conv1D conv(1, 1, c.k, false, c.dilation, 1);
    WeightCursor cursor(w);
    conv.set_weights(cursor);
    conv.set_max_buffer_size(c.max_frames);
    const std::int64_t lookback = static_cast<std::int64_t>(c.k - 1) * c.dilation;
    EXPECT_EQ(conv.get_lookback(), lookback);
    // The second look-back keeps a rewind free of overlap. In 16 columns with blocks up to 8, one
    // is needed only when the position is above 8, so the 4 columns to keep start beyond column 4,
    // clear of their destination 0..3.
    EXPECT_EQ(conv.get_history().cols(), 2 * lookback + c.max_frames);
    EXPECT_EQ(conv.get_write_pos(), lookback);
    float next = 1.0f;
    for (size_t b = 0; b < c.blocks.size(); ++b) {
      const int n = c.blocks[b];
      Eigen::MatrixXf in(1, n);
      for (int t = 0; t < n; ++t) in(0, t) = next + t;
      conv.process(in, n);
      EXPECT_EQ(conv.get_write_pos(), c.write_pos_after[b]) << "block " << b;
      for (int t = 0; t < n; ++t) {
        // Samples count up from 1 across blocks, so a value below 1 lies before the start and must
        // read as silence. With a look-back of 4, sample 3 expects 0 and sample 5 expects 1.
        const float delayed = next + t - static_cast<float>(lookback);
        EXPECT_EQ(conv.get_output()(0, t), delayed >= 1.0f ? delayed : 0.0f) << "block " << b << " t " << t;
      }
      // The frames just written sit right before write_pos, the look-back before them.
      for (std::int64_t j = 0; j < lookback + n; ++j) {
        // j counts back from the newest sample, so this also covers the look-back that a rewind
        // has just moved.
        const float sample = next + n - 1 - static_cast<float>(j);
        EXPECT_EQ(conv.get_history()(0, conv.get_write_pos() - 1 - j), sample >= 1.0f ? sample : 0.0f);
      }
      next += static_cast<float>(n);
    }
  }
}

TEST(Conv1D, FillHistoryGivesTheSteadyOutputFromTheFirstFrame) {
  for (const int groups : {1, 3}) {
    Conv1D conv(3, 3, 3, true, 2, groups);
    // More than either layout needs: 27 + 3 weights for one group, 9 + 3 for the depthwise one.
    std::vector<float> w(200);
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(0.7f * static_cast<float>(i));
    WeightCursor cursor(w);
    conv.set_weights(cursor);
    conv.set_max_buffer_size(8);
    EXPECT_FALSE(conv.has_steady_frame());

    const Eigen::VectorXf frame = Eigen::Vector3f(0.5f, -0.25f, 2.0f);
    conv.fill_history(frame);
    const Eigen::MatrixXf block = frame.replicate(1, 8);
    conv.process(block, 8);
    // With a constant input each tap sees the same frame, so dilation drops out and the output is
    // the bias plus the sum of the tap products.
    Eigen::VectorXf steady = conv.bias();
    for (int k = 0; k < 3; ++k)
      steady += conv.is_depthwise() ? Eigen::VectorXf(conv.depthwise_weights()[k].cwiseProduct(frame))
                                    : Eigen::VectorXf(conv.tap_weights()[k] * frame);
    for (int t = 0; t < 8; ++t) {
      // Columns must match exactly, since each is computed from identical input; only the sum
      // built here gets a tolerance, as its rounding may differ.
      EXPECT_EQ(conv.get_output().col(t), conv.get_output().col(0)) << t;
      EXPECT_LE((conv.get_output().col(t) - steady).cwiseAbs().maxCoeff(), 1e-6f);
    }
    conv.capture_steady_frame();
    EXPECT_TRUE(conv.has_steady_frame());
    EXPECT_EQ(conv.steady_frame(), frame);
    WeightCursor again(w);
    // Loading weights drops the captured frame, even when the values are the same as before.
    conv.set_weights(again);
    EXPECT_FALSE(conv.has_steady_frame());
  }
}

// Sizes from a model file: bad grouping, kernel sizes, dilations and look-backs
// are refused with a message instead of dividing by zero, building a silent layer
// or overflowing 32-bit sizes.
TEST(Conv1D, RejectsBadSizesBeforeAllocating) {
  struct Case {
    int in, out, k, dilation, groups;
    const char* message;
  };
  // The look-back 2 * 2^30 = 2147483648 is one more than a 32-bit int holds. The INT_MAX pair
  // needs a product of about 4.6e18, which still fits in 64 bits.
  const Case cases[] = {
      {3, 4, 2, 1, 2, "in_channels (3) must be divisible by numGroups (2)"},
      {4, 5, 2, 1, 2, "out_channels (5) must be divisible by numGroups (2)"},
      {4, 4, 2, 1, 0, "in_channels (4) must be divisible by numGroups (0)"},
      {4, 4, 2, 1, -2, "in_channels (4) must be divisible by numGroups (-2)"},
      {4, 4, 0, 1, 1, "Conv1D: kernel_size must be at least 1 (got 0)"},
      {4, 4, -3, 1, 1, "Conv1D: kernel_size must be at least 1 (got -3)"},
      {4, 4, 3, -1, 1, "Conv1D: dilation must not be negative (got -1)"},
      {-4, 4, 3, 1, 1, "Conv1D: channel counts must not be negative"},
      {1, 1, 3, 1 << 30, 1, "Conv1D: look-back (kernel_size - 1) * dilation = 2147483648 is too large"},
      {1, 1, INT_MAX, INT_MAX, 1, "is too large"},
  };
  for (const auto& c : cases) {
    Conv1D conv;
    try {
      conv.set_size(c.in, c.out, c.k, true, c.dilation, c.groups);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }

  // A look-back that fits but a history that would not fit a 32-bit index.
  Conv1D wide(4, 4, 2, false, 1 << 29, 1);
  // The history needs 2 * 2^29 + 64 columns. That count alone would fit, but times 4 channels it
  // passes 2^32, so the refusal comes only once the block size is known.
  EXPECT_THROW(wide.set_max_buffer_size(64), std::runtime_error);
  Conv1D plain(2, 2, 3, false, 1, 1);
  EXPECT_THROW(plain.set_max_buffer_size(-1), std::runtime_error);
}

}  // namespace
