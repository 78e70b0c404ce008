/*
 * Checks that the gating and blending activations split a column of 2K rows into a signal half and
 * a control half and write K rows. A gated row is activation(signal) times secondary(control). A
 * blended row uses secondary(control) as a weight between activation(signal) and the untouched
 * signal. The tests compare both with hand-worked values, writing to a separate matrix and over
 * the input itself, then cover a single-slope PReLU and refused arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/activations.h"
#include "engine/blending_activation.h"
#include "engine/gating_activation.h"

namespace {

using namespace nam::activations;

TEST(GatingBlending, CombineTheTwoHalves) {
  struct Case {
    bool blended;
    int k;
    const char *activation, *secondary;
    std::vector<float> column;  // 2K inputs
    std::vector<float> expected;
  };
  const float x = 0.8f;
  // Gated row 1 of the third case is ReLU(3) * Hardtanh(0.5) = 1.5. Blended row 0 of the last case
  // is 0.25 * ReLU(-2) + 0.75 * -2 = -1.5. Controls of -40 and 40 drive the sigmoid to 0 and 1,
  // leaving the pure signal or the pure activation.
  const Case cases[] = {
      {false, 2, "Tanh", "Sigmoid", {0, 0, 0, 0}, {0, 0}},
      {false, 1, "ReLU", "Sigmoid", {2, 0}, {1}},
      {false, 2, "ReLU", "Hardtanh", {-1, 3, 5, 0.5f}, {0, 1.5f}},
      {true, 1, "Tanh", "Sigmoid", {x, 0}, {0.5f * std::tanh(x) + 0.5f * x}},
      {true, 1, "Tanh", "Sigmoid", {x, -40}, {x}},
      {true, 1, "Tanh", "Sigmoid", {x, 40}, {std::tanh(x)}},
      {true, 2, "ReLU", "Hardtanh", {-2, 3, 0.25f, 9}, {-1.5f, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.blended ? "blended" : "gated") << " K" << c.k << " " << c.activation);
    const auto a = find_activation(c.activation), s = find_activation(c.secondary);
    // Three frames of the same column, inside a taller matrix (stride above 2K).
    Eigen::MatrixXf in(2 * c.k + 1, 3);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 2 * c.k; ++i) in(i, j) = c.column[static_cast<size_t>(i)];
      // A guard row below the 2K inputs, so code that ignores the stride or writes too far changes
      // a checked value.
      in(2 * c.k, j) = 123.0f;
    }
    // Prefilled with 7, which no case expects, so an unwritten element fails.
    Eigen::MatrixXf out = Eigen::MatrixXf::Constant(c.k, 3, 7.0f);
    Eigen::MatrixXf in_place = in;
    if (c.blended) {
      BlendingActivation b(a, s, c.k);
      b.apply(in.topRows(2 * c.k), out);
      b.apply(in_place.topRows(2 * c.k), in_place.topRows(c.k));
    } else {
      GatingActivation g(a, s, c.k);
      g.apply(in.topRows(2 * c.k), out);
      g.apply(in_place.topRows(2 * c.k), in_place.topRows(c.k));
    }
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < c.k; ++i) EXPECT_NEAR(out(i, j), c.expected[static_cast<size_t>(i)], 1e-6f) << i << "," << j;
    // In place gives the same result and leaves the second half and the rest alone.
    EXPECT_EQ(in_place.topRows(c.k), out);
    EXPECT_EQ(in_place.bottomRows(c.k + 1), in.bottomRows(c.k + 1));
  }
}

// A single-slope PReLU applied to K-row halves uses its one slope on every row.
TEST(GatingBlending, SingleSlopePReLUCoversEveryRow) {
  const auto prelu = std::make_shared<ActivationPReLU>(0.5f);
  GatingActivation g(prelu, find_activation("ReLU"), 3);
  Eigen::MatrixXf in(6, 1);
  in << -2, -4, -6, 1, 1, 1;
  Eigen::MatrixXf out(3, 1);
  g.apply(in, out);
  // ReLU(1) is 1, so each row shows the slope alone: -6 * 0.5 = -3 in the last.
  EXPECT_EQ(out, (Eigen::MatrixXf(3, 1) << -1, -2, -3).finished());
}

TEST(GatingBlending, RejectChannelCountsBelowOne) {
  const auto tanh = find_activation("Tanh");
  for (const int k : {0, -3}) {
    try {
      GatingActivation g(tanh, tanh, k);
      ADD_FAILURE() << k;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "GatingActivation: number of input channels must be positive");
    }
    try {
      BlendingActivation b(tanh, tanh, k);
      ADD_FAILURE() << k;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "BlendingActivation: number of input channels must be positive");
    }
  }
  EXPECT_THROW(make_gating_activation(nullptr, tanh, 2), std::invalid_argument);
  EXPECT_EQ(make_blending_activation(tanh, tanh, 2)->num_channels(), 2);
}

}  // namespace
