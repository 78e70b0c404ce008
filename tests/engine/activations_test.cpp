/*
 * Checks the activation functions at three levels: the registry that maps names to shared
 * instances, the numeric results of those instances, and the JSON configuration that selects or
 * builds one. The numeric tests go through a helper that looks an activation up by name and runs
 * it over a copy of the input, while the PReLU tests build their own objects because slopes depend
 * on the matrix form used. The configuration tests first parse values into a config, then pass
 * such configs on to see whether the shared instance or a new one comes back. Results are compared
 * exactly wherever rounding leaves no room for doubt, otherwise within small tolerances.
 */
#include "engine/activations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/activation_config.h"
#include "tests/engine/core_fixture.h"

namespace {

using namespace nam::activations;

// apply works in place, so the vector is taken by value and the caller's data stays as it was. The
// lookup result is dereferenced unchecked: an unregistered name gives null here, so pass
// registered names only.
std::vector<float> applied(const std::string& name, std::vector<float> x) {
  find_activation(name)->apply(x.data(), static_cast<std::int64_t>(x.size()));
  return x;
}

TEST(Activations, RegistryHoldsExactlyTheElevenNames) {
  const std::set<std::string> expected = {"Tanh", "Hardtanh",  "Fasttanh",      "ReLU",  "LeakyReLU", "Sigmoid",
                                          "SiLU", "Hardswish", "LeakyHardtanh", "PReLU", "Softsign"};
  std::set<std::string> names;
  for (const auto& entry : activation_registry()) {
    names.insert(entry.first);
    EXPECT_TRUE(entry.second) << entry.first;
  }
  EXPECT_EQ(names, expected);
  // The set above would fold duplicates together; the size check makes sure that no name is
  // registered twice.
  EXPECT_EQ(activation_registry().size(), 11u);
  // Lookup is exact and case-sensitive. "LeakyHardTanh" is no registry name, although
  // ActivationConfig accepts that spelling as well as "LeakyHardtanh".
  for (const char* wrong : {"tanh", "TANH", "FastTanh", "HardTanh", "LeakyHardTanh", "Silu", "wavenet", ""})
    EXPECT_EQ(find_activation(wrong), nullptr) << wrong;
  // Shared instances: every lookup hands out the same object, never owned by the pointer.
  EXPECT_EQ(find_activation("Tanh").get(), find_activation("Tanh").get());
  EXPECT_NE(dynamic_cast<ActivationSwish*>(find_activation("SiLU").get()), nullptr);
  EXPECT_NE(dynamic_cast<ActivationFastTanh*>(find_activation("Fasttanh").get()), nullptr);
}

// Against torch's own functions; FastTanh against its formula.
TEST(Activations, MatchTorchReference) {
  const nlohmann::json ref = tq::test::load_core_fixture("activations.json");
  const auto x = ref.at("input").get<std::vector<float>>();
  for (const char* name :
       {"Tanh", "Hardtanh", "ReLU", "LeakyReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign", "Fasttanh"}) {
    const auto expected = ref.at(name).get<std::vector<float>>();
    const auto got = applied(name, x);
    ASSERT_EQ(got.size(), expected.size());
    // The tolerance is absolute up to magnitude 1 and relative above it: an expected 50 may be off
    // by 1e-4, an expected 0.01 by 2e-6.
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_NEAR(got[i], expected[i], 2e-6f * std::max(1.0f, std::fabs(expected[i]))) << name << " x=" << x[i];
  }
  // PReLU on a 4-row matrix: one slope per row in the whole-matrix and column-block forms.
  const auto slopes = ref.at("prelu_slopes").get<std::vector<float>>();
  const auto expected = ref.at("PReLU").get<std::vector<float>>();
  ActivationPReLU prelu(slopes);
  // Eigen stores columns one after another, so input i lands in row i % 4 and takes slope i % 4.
  // The input length must be a multiple of 4: the division drops a remainder, and the loop below
  // would then read past the matrix.
  Eigen::MatrixXf m = Eigen::Map<const Eigen::MatrixXf>(x.data(), 4, static_cast<Eigen::Index>(x.size() / 4));
  Eigen::MatrixXf cols = m;
  prelu.apply(m);
  // Calling through the base reference makes name lookup start at Activation's own apply
  // overloads. The block is a view, so the results are written into cols itself.
  static_cast<Activation&>(prelu).apply(cols.leftCols(cols.cols()));
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_FLOAT_EQ(m.data()[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(cols.data()[i], expected[i]) << i;
  }
}

TEST(Activations, EdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float x, expected, tolerance;
  };
  // A tolerance of 0 demands the exact value. The leaky clamp continues with slope 0.01 outside
  // [-1, 1]: -3 gives -1 + (-3 + 1) * 0.01 = -1.02. Hardswish at 1 is 1 * (1 + 3) / 6 = 0.6667.
  // Fasttanh is an approximation that passes 1 for large input, and ReLU maps NaN to 0.
  const Case cases[] = {
      {"Fasttanh", 0.0f, 0.0f, 0},
      {"Fasttanh", 1.0f, 0.7618434f, 1e-6f},
      {"Fasttanh", -1.0f, -0.7618434f, 1e-6f},
      {"Fasttanh", 10.0f, 1.00033f, 1e-5f},
      {"Fasttanh", 1e6f, 1.0080819f, 1e-5f},
      {"Hardswish", -3.0f, 0.0f, 0},
      {"Hardswish", -7.0f, 0.0f, 0},
      {"Hardswish", 0.0f, 0.0f, 0},
      {"Hardswish", 1.0f, 0.6666667f, 1e-7f},
      {"Hardswish", 3.0f, 3.0f, 0},
      {"Hardswish", 5.0f, 5.0f, 1e-6f},
      {"Hardtanh", -2.0f, -1.0f, 0},
      {"Hardtanh", 0.5f, 0.5f, 0},
      {"Hardtanh", 5.0f, 1.0f, 0},
      {"LeakyReLU", -2.0f, -0.02f, 1e-8f},
      {"LeakyReLU", 0.0f, 0.0f, 0},
      {"LeakyReLU", 3.0f, 3.0f, 0},
      {"LeakyHardtanh", -3.0f, -1.02f, 1e-7f},
      {"LeakyHardtanh", 2.0f, 1.01f, 1e-7f},
      {"LeakyHardtanh", 0.5f, 0.5f, 0},
      {"LeakyHardtanh", -1.0f, -1.0f, 0},
      {"LeakyHardtanh", 1.0f, 1.0f, 0},
      {"ReLU", nan, 0.0f, 0},
      {"Softsign", -3.0f, -0.75f, 0},
      {"Sigmoid", 0.0f, 0.5f, 0},
      {"SiLU", 2.0f, 2.0f / (1.0f + std::exp(-2.0f)), 1e-7f},
  };
  for (const auto& c : cases) {
    const float y = applied(c.name, {c.x})[0];
    EXPECT_NEAR(y, c.expected, c.tolerance) << c.name << "(" << c.x << ")";
  }
  // Signs and NaNs.
  EXPECT_TRUE(std::signbit(applied("Hardswish", {-3.0f})[0]));
  // The table cannot see the sign of a zero, since -0 and +0 differ by 0. Hardswish yields -0 at
  // -3, while ReLU turns -0 into +0.
  EXPECT_FALSE(std::signbit(applied("ReLU", {-0.0f})[0]));
  for (const char* keeps_nan : {"LeakyReLU", "Hardtanh", "LeakyHardtanh", "Tanh"})
    EXPECT_TRUE(std::isnan(applied(keeps_nan, {nan})[0])) << keeps_nan;
  // Odd symmetry is required exactly, with no tolerance.
  for (float x : {0.3f, 2.0f, 7.5f, 40.0f})
    EXPECT_EQ(ActivationFastTanh::value(-x), -ActivationFastTanh::value(x)) << x;
}

// Fasttanh over arrays (the vector lanes where the processor has them) equals
// its scalar formula bit for bit, at every length and offset of the lane loop.
TEST(Activations, FastTanhArraysEqualTheScalarFormula) {
  std::vector<float> values;
  // The counter is 64 bits wide because a 32-bit one could never exceed 0xffffffff and the loop
  // would not end. The stride takes 4295 patterns from the whole range, NaNs included.
  for (std::uint64_t u = 0; u <= 0xffffffffu; u += 1000003) {
    float f;
    const auto bits = static_cast<std::uint32_t>(u);
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
  }
  for (float x : {0.0f, -0.0f, 1e-40f, 0.5f, -1.0f, 3.0f, 1e6f, INFINITY, -INFINITY, NAN}) values.push_back(x);
  // Each start moves every value to another lane position and shortens the array by one. Nine
  // consecutive lengths leave every possible remainder after groups of eight.
  for (size_t start = 0; start < 9; ++start) {
    std::vector<float> y(values.begin() + static_cast<std::ptrdiff_t>(start), values.end());
    ActivationFastTanh().apply(y.data(), static_cast<std::int64_t>(y.size()));
    for (size_t i = 0; i < y.size(); ++i) {
      const float want = ActivationFastTanh::value(values[start + i]);
      std::uint32_t a, b;
      std::memcpy(&a, &y[i], sizeof a);
      std::memcpy(&b, &want, sizeof b);
      // Comparing bits tells -0 from +0, which == would not; NaNs match whatever their payload.
      EXPECT_TRUE(a == b || (std::isnan(y[i]) && std::isnan(want))) << "start " << start << " x=" << values[start + i];
    }
  }
}

TEST(Activations, PReLUSlopeSelectionByForm) {
  ActivationPReLU two({0.1f, 0.2f});
  Eigen::MatrixXf m = Eigen::MatrixXf::Constant(2, 3, -1.0f);
  Eigen::MatrixXf blocks = m;
  two.apply(m);
  static_cast<Activation&>(two).apply(blocks.leftCols(3));
  // The comma initialiser fills row by row, unlike the column-wise storage.
  const Eigen::MatrixXf per_row = (Eigen::MatrixXf(2, 3) << -0.1f, -0.1f, -0.1f, -0.2f, -0.2f, -0.2f).finished();
  EXPECT_EQ(m, per_row);
  EXPECT_EQ(blocks, per_row);

  // The array form follows the position: on 3 rows the slopes alternate.
  Eigen::MatrixXf three = Eigen::MatrixXf::Constant(3, 2, -1.0f);
  // Element i in storage order takes slope i % 2. Column 0 holds elements 0 to 2 (0.1, 0.2, 0.1)
  // and column 1 elements 3 to 5 (0.2, 0.1, 0.2), so the slopes differ within a row.
  two.apply(three.data(), three.size());
  EXPECT_EQ(three, (Eigen::MatrixXf(3, 2) << -0.1f, -0.2f, -0.2f, -0.1f, -0.1f, -0.2f).finished());

  // One slope serves every row of the whole-matrix form (gating and blending
  // apply it to K-row buffers); a shorter list wraps instead of reading past its end.
  ActivationPReLU single(0.2f);
  Eigen::MatrixXf column = Eigen::MatrixXf::Constant(5, 1, -1.0f);
  single.apply(column);
  EXPECT_EQ(column, Eigen::MatrixXf::Constant(5, 1, -0.2f));
  Eigen::MatrixXf wrap = Eigen::MatrixXf::Constant(3, 1, -1.0f);
  two.apply(wrap);
  EXPECT_EQ(wrap, (Eigen::MatrixXf(3, 1) << -0.1f, -0.2f, -0.1f).finished());
  EXPECT_THROW(ActivationPReLU(std::vector<float>{}), std::invalid_argument);
}

TEST(Activations, EmptyArgumentsAndPartialRowViews) {
  // Every registered activation changes -2, so a stray write by any of them would show in the
  // comparison with the copy.
  Eigen::MatrixXf m = Eigen::MatrixXf::Constant(3, 4, -2.0f);
  const Eigen::MatrixXf before = m;
  for (const auto& entry : activation_registry()) {
    entry.second->apply(m.data(), 0);
    entry.second->apply(m.data(), -4);
    entry.second->apply(m.leftCols(0));
  }
  EXPECT_EQ(m, before);
  // A view of the top rows touches only those rows.
  find_activation("ReLU")->apply(m.topRows(2));
  EXPECT_EQ(m.topRows(2), Eigen::MatrixXf::Zero(2, 4));
  // The view is not contiguous: row 2 sits at storage indices 2, 5, 8 and 11. Treating the view as
  // a plain run of 8 floats would overwrite indices 2 and 5.
  EXPECT_EQ(m.row(2), before.row(2));
}

TEST(ActivationConfig, ParsesNamesAndObjects) {
  using nlohmann::json;
  struct Accepted {
    json value;
    ActivationType type;
  };
  // A bare string and an object with "type" are equivalent here, and a parameter that the type
  // does not use is ignored, as the last entry shows.
  const Accepted accepted[] = {
      {"Tanh", ActivationType::Tanh},
      {"Hardtanh", ActivationType::HardTanh},
      {"Fasttanh", ActivationType::FastTanh},
      {"ReLU", ActivationType::ReLU},
      {"LeakyReLU", ActivationType::LeakyReLU},
      {"PReLU", ActivationType::PReLU},
      {"Sigmoid", ActivationType::Sigmoid},
      {"SiLU", ActivationType::SiLU},
      {"Hardswish", ActivationType::HardSwish},
      {"LeakyHardtanh", ActivationType::LeakyHardTanh},
      {"LeakyHardTanh", ActivationType::LeakyHardTanh},
      {"Softsign", ActivationType::Softsign},
      {json{{"type", "Tanh"}, {"negative_slope", 5}}, ActivationType::Tanh},
  };
  for (const auto& a : accepted) EXPECT_EQ(ActivationConfig::from_json(a.value).type, a.type) << a.value;

  struct Rejected {
    json value;
    std::string message;
  };
  const Rejected rejected[] = {
      {"FastTanh", "Unknown activation type: FastTanh"},
      {"HardTanh", "Unknown activation type: HardTanh"},
      {"tanh", "Unknown activation type: tanh"},
      {json{{"type", "Swish"}}, "Unknown activation type: Swish"},
      {3, "Invalid activation config: expected string or object"},
      {nullptr, "Invalid activation config: expected string or object"},
      {true, "Invalid activation config: expected string or object"},
      {json::array({"Tanh"}), "Invalid activation config: expected string or object"},
      {json{{"negative_slope", 0.1}}, "Invalid activation config: object has no \"type\" member"},
      {json{{"type", "PReLU"}, {"negative_slopes", json::array()}},
       "Invalid activation config: PReLU negative_slopes is empty"},
  };
  // Messages must match in full. Only std::runtime_error is caught; the JSON library's type_error
  // does not derive from it and would escape, which is why the wrongly typed parameters are tested
  // separately below.
  for (const auto& r : rejected) {
    try {
      ActivationConfig::from_json(r.value);
      ADD_FAILURE() << "accepted " << r.value;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), r.message);
    }
  }
  // A present parameter that is not a number is a type error, never a default
  // or the 1.0 the JSON library would make of true.
  const json wrong_types[] = {
      {{"type", "LeakyReLU"}, {"negative_slope", "0.2"}},
      {{"type", "LeakyReLU"}, {"negative_slope", true}},
      {{"type", "LeakyReLU"}, {"negative_slope", nullptr}},
      {{"type", "LeakyHardtanh"}, {"max_val", false}},
      {{"type", "LeakyHardTanh"}, {"min_slope", true}},
      {{"type", "PReLU"}, {"negative_slope", true}},
      {{"type", "PReLU"}, {"negative_slopes", {0.1, true}}},
      {{"type", "PReLU"}, {"negative_slopes", 0.1}},
      {{"type", 7}},
  };
  for (const auto& value : wrong_types)
    EXPECT_THROW(ActivationConfig::from_json(value), nlohmann::json::type_error) << value;
}

TEST(ActivationConfig, GetReturnsSharedOrNewInstances) {
  using nlohmann::json;
  const auto get = [](const json& v) { return Activation::get(ActivationConfig::from_json(v)); };
  // Kinds without parameters: the registered instance.
  for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign"})
    EXPECT_EQ(get(name).get(), find_activation(name).get()) << name;
  // The bare name gives the registered instance even though this kind can take a parameter.
  EXPECT_EQ(get("LeakyReLU").get(), find_activation("LeakyReLU").get());

  // Parameterised: a new instance per call.
  const auto leaky_a = get(json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}});
  const auto leaky_b = get(json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}});
  // Both objects are still alive, so equal addresses could not come from reused memory.
  EXPECT_NE(leaky_a.get(), leaky_b.get());
  EXPECT_EQ(dynamic_cast<ActivationLeakyReLU&>(*leaky_a).negative_slope, 0.2f);
  EXPECT_EQ(dynamic_cast<ActivationLeakyReLU&>(*get(json{{"type", "LeakyReLU"}})).negative_slope, 0.01f);

  const auto lht = get(json{{"type", "LeakyHardTanh"}, {"min_val", -2}});
  EXPECT_NE(lht.get(), find_activation("LeakyHardtanh").get());
  const auto& l = dynamic_cast<ActivationLeakyHardTanh&>(*lht);
  // Only min_val was given, as an integer, which counts as a number; the other three keep their
  // defaults.
  EXPECT_EQ(std::vector<float>({l.min_val, l.max_val, l.min_slope, l.max_slope}),
            std::vector<float>({-2.0f, 1.0f, 0.01f, 0.01f}));

  struct PReLUCase {
    json value;
    std::vector<float> slopes;
  };
  // The single "negative_slope" wins when both keys are present, and with neither key the slope is
  // 0.01.
  const PReLUCase prelus[] = {
      {"PReLU", {0.01f}},
      {json{{"type", "PReLU"}}, {0.01f}},
      {json{{"type", "PReLU"}, {"negative_slope", 0.2}, {"negative_slopes", {0.1, 0.3}}}, {0.2f}},
      {json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.3}}}, {0.1f, 0.3f}},
  };
  for (const auto& p : prelus) {
    const auto act = get(p.value);
    // Unlike LeakyReLU, even the bare name "PReLU" builds a new object.
    EXPECT_NE(act.get(), find_activation("PReLU").get()) << p.value;
    EXPECT_EQ(dynamic_cast<ActivationPReLU&>(*act).negative_slopes(), p.slopes) << p.value;
  }
  ActivationConfig bad;
  bad.type = static_cast<ActivationType>(11);
  // A type value outside the known kinds gives null, not an exception, so a caller that fills in
  // the type by hand has to check the result.
  EXPECT_EQ(Activation::get(bad), nullptr);
}

}  // namespace
