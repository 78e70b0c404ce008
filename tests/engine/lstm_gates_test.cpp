// The LSTM gate maths must equal the scalar expressions bit for bit (NaN: any
// NaN): the sigmoid over the C library's expf, and the fused cell update, at
// every length and offset of the lane loops.
#include "engine/lstm_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "engine/activations_tanh.h"
#include "tests/support/float_bits.h"

namespace {

using nam::lstm::cell_update;
using nam::lstm::sigmoid_exact;

using tq::test::from_bits;
using tq::test::to_bits;
bool same(float got, float want) { return tq::test::same_bits(got, want); }
float sigmoid_reference(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

int sigmoid_mismatches(const std::vector<std::uint32_t>& patterns, const char* what) {
  std::vector<float> y(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) y[i] = from_bits(patterns[i]);
  sigmoid_exact(y.data(), static_cast<int>(y.size()));
  int bad = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    const float want = sigmoid_reference(from_bits(patterns[i]));
    if (!same(y[i], want) && ++bad <= 10)
      ADD_FAILURE() << what << ": x=" << std::hexfloat << from_bits(patterns[i]) << " (0x" << std::hex << patterns[i]
                    << ") got " << std::hexfloat << y[i] << " want " << want;
  }
  return bad;
}

TEST(LstmGates, SigmoidEqualsTheScalarExpression) {
  std::printf("vector sigmoid: %s\n", nam::lstm::sigmoid_vector_available() ? "yes" : "no (expf per element)");
  std::vector<std::uint32_t> strided;
  for (std::uint64_t u = 0; u <= 0xffffffffu; u += 65537) strided.push_back(static_cast<std::uint32_t>(u));
  EXPECT_EQ(sigmoid_mismatches(strided, "strided"), 0);
  // Dense runs where expf changes path or the result saturates: 0 and the
  // subnormals, 2^-25, 1, 16.6 (sigmoid reaches 1), 88 (expf's common path
  // ends), 88.72 and 103.97 (exp overflows, underflows), infinity and NaNs.
  for (std::uint32_t centre : {0x00000000u, 0x00800000u, 0x33000000u, 0x3f800000u, 0x4184e000u, 0x42b00000u,
                               0x42b17218u, 0x42cff1b5u, 0x7f800000u}) {
    std::vector<std::uint32_t> patterns;
    for (std::uint32_t d = 0; d < 4096; ++d) {
      const std::uint32_t u = centre >= 2048 ? centre - 2048 + d : d;
      if (u > 0x7fffffffu) break;
      patterns.push_back(u);
      patterns.push_back(u | 0x80000000u);
    }
    EXPECT_EQ(sigmoid_mismatches(patterns, "dense run"), 0) << std::hex << centre;
  }
}

TEST(LstmGates, EveryLengthAndOffsetOfTheLaneLoops) {
  // A row mixing common values with ones off expf's common path, processed as
  // arrays of every length at every offset.
  const std::vector<float> values = {0.0f,    -0.0f,    1e-40f,    0.25f,  -1.5f,  3.0f,    -7.25f,
                                     16.0f,   -40.0f,   88.0f,     -88.0f, 87.99f, -87.99f, 104.0f,
                                     -104.0f, INFINITY, -INFINITY, NAN,    0.001f, -0.7f,   5.5f};
  for (size_t start = 0; start < values.size(); ++start) {
    for (size_t len = 0; start + len <= values.size(); ++len) {
      std::vector<float> y(values.begin() + static_cast<std::ptrdiff_t>(start),
                           values.begin() + static_cast<std::ptrdiff_t>(start + len));
      sigmoid_exact(y.data(), static_cast<int>(len));
      for (size_t i = 0; i < len; ++i)
        EXPECT_TRUE(same(y[i], sigmoid_reference(values[start + i])))
            << "start " << start << " len " << len << " i " << i;
    }
  }
}

TEST(LstmGates, CellUpdateIsOneFusedMultiplyAdd) {
  // Random gates, plus products whose separate rounding would differ from the
  // fused one, and infinities and NaN; lengths around the lane widths.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  for (int n : {0, 1, 3, 4, 7, 8, 9, 16, 17, 33}) {
    std::vector<float> i(n), f(n), g(n), cell(n);
    for (int k = 0; k < n; ++k) {
      i[k] = dist(rng), f[k] = dist(rng), g[k] = dist(rng), cell[k] = dist(rng);
      if (k % 5 == 1) f[k] = 1.0f + 0x1p-23f, cell[k] = 1.0f - 0x1p-23f, i[k] = -1.0f, g[k] = 1.0f;
      if (k % 7 == 3) cell[k] = INFINITY;
      if (k % 11 == 5) g[k] = NAN;
      // Subnormal operands and products, and zeros (which 32-bit NEON flushes or
      // cannot tell apart).
      if (k % 13 == 7) cell[k] = 1e-40f;
      if (k % 13 == 9) i[k] = 1e-20f, g[k] = -1e-20f;
      if (k % 17 == 2) cell[k] = 0.0f;
    }
    std::vector<float> want(n), copy(n, 7.0f);
    for (int k = 0; k < n; ++k) want[k] = std::fma(f[k], cell[k], i[k] * g[k]);
    cell_update(i.data(), f.data(), g.data(), cell.data(), copy.data(), n);
    for (int k = 0; k < n; ++k) {
      EXPECT_TRUE(same(cell[k], want[k])) << "n " << n << " k " << k;
      EXPECT_TRUE(same(copy[k], want[k])) << "copy, n " << n << " k " << k;
    }
  }
}

TEST(LstmGates, ScaleAndCellStepEqualTheirSteps) {
  // The output gate's product with subnormal and zero results, and the whole
  // element-wise step against the functions it is made of, at hidden sizes that
  // take the wide paths and ones that do not, with and without a gate input off
  // expf's common path.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  for (int h : {1, 5, 8, 16, 24}) {
    for (bool special : {false, true}) {
      std::vector<float> gates(4 * static_cast<size_t>(h)), cell(h);
      for (auto& v : gates) v = dist(rng);
      for (auto& v : cell) v = dist(rng);
      if (special) gates[static_cast<size_t>(h) / 2] = 100.0f;
      std::vector<float> want_gates = gates, want_cell = cell, want_hidden(h), hidden(h);
      sigmoid_exact(want_gates.data(), 3 * h);
      nam::activations::tanh_exact(want_gates.data() + 3 * h, h);
      cell_update(want_gates.data(), want_gates.data() + h, want_gates.data() + 3 * h, want_cell.data(),
                  want_hidden.data(), h);
      nam::activations::tanh_exact(want_hidden.data(), h);
      for (int k = 0; k < h; ++k) want_hidden[k] = want_gates[2 * h + k] * want_hidden[k];
      nam::lstm::cell_step(gates.data(), cell.data(), hidden.data(), h);
      for (int k = 0; k < h; ++k) {
        EXPECT_TRUE(same(cell[k], want_cell[k])) << "h " << h << " k " << k;
        EXPECT_TRUE(same(hidden[k], want_hidden[k])) << "h " << h << " k " << k;
      }
    }
  }
  std::vector<float> o = {0.5f, 1e-20f, 0.0f, 1.0f, 0.25f, 1e-30f, 0.75f, 1.0f, 0.1f};
  std::vector<float> data = {0.3f, 1e-20f, -0.5f, 1e-40f, -1.0f, -1e-10f, 0.0f, -0.0f, 0.9f};
  std::vector<float> want(data.size());
  for (size_t k = 0; k < data.size(); ++k) want[k] = o[k] * data[k];
  nam::lstm::scale(o.data(), data.data(), static_cast<int>(data.size()));
  for (size_t k = 0; k < data.size(); ++k) EXPECT_TRUE(same(data[k], want[k])) << "scale k " << k;
}

TEST(LstmGates, WideMatrixVectorProductEqualsEigens) {
  // The gate product's sizes (4H x (I + H)) and a few others; where there is no
  // wide path the call must leave out alone. Row counts mix the 64-, 32- and
  // 8-row passes.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (auto [rows, cols] : {std::pair{32, 9}, {64, 17}, {64, 32}, {128, 33}, {96, 9}, {40, 3}, {8, 1}, {12, 5}}) {
    Eigen::MatrixXf w(rows, cols);
    Eigen::VectorXf x(cols), bias(rows), out(rows);
    for (Eigen::Index k = 0; k < w.size(); ++k) w.data()[k] = dist(rng);
    for (Eigen::Index k = 0; k < cols; ++k) x(k) = dist(rng);
    for (Eigen::Index k = 0; k < rows; ++k) bias(k) = dist(rng), out(k) = dist(rng);
    Eigen::VectorXf want = bias;
    want.noalias() += w * x;
    Eigen::VectorXf got = out;
    if (nam::lstm::matvec_bias_wide(w.data(), rows, cols, x.data(), bias.data(), got.data())) {
      for (int k = 0; k < rows; ++k)
        EXPECT_EQ(to_bits(got(k)), to_bits(want(k))) << rows << "x" << cols << " row " << k;
    } else {
      EXPECT_EQ(got, out) << rows << "x" << cols;
    }
  }
}

}  // namespace
