/*
 * Builds ConvNet models from JSON and weight lists, then checks weight counts, config errors, size
 * limits, prewarming, reference audio and heap use. Construction has two stages: create_config
 * validates the JSON, and create consumes the weights, so an error can come from either. Tests
 * that render audio call Reset before process, which prepares the model for the largest block they
 * will send.
 */
#include "engine/convnet.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "engine/nam_file.h"
#include "tests/engine/docs_fixture.h"
#include "tests/engine/error_of.h"
#include "tests/support/realtime_scope.h"

namespace {

using nlohmann::json;

// The fixed seed gives the same weights on every run. Raising lo above zero makes all values
// positive, which the batch norm case needs for its variances.
std::vector<float> random_weights(size_t n, float lo = -0.5f) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(lo, 0.5f);
  std::vector<float> w(n);
  for (auto& v : w) v = dist(rng);
  return w;
}

using tq::test::error_of;

std::unique_ptr<nam::DSP> build(const json& config, const std::vector<float>& weights) {
  return nam::convnet::create_config(config, -1.0)->create(weights, -1.0);
}

TEST(ConvNet, WeightCountsAndShape) {
  const json plain = {{"channels", 8}, {"dilations", {1, 2, 4}}, {"batchnorm", false}, {"activation", "Tanh"}};
  json bn = plain;
  bn["batchnorm"] = true;
  const json depthwise = {{"channels", 2},        {"dilations", {1, 2}}, {"batchnorm", false},
                          {"activation", "ReLU"}, {"groups", 2},         {"in_channels", 2}};
  // With 8 channels the plain model takes 1 * 8 * 2 + 8 = 24 values for the first layer, 8 * 8 * 2
  // + 8 = 136 for each of the other two, and 8 + 1 for the head: 305. Batch norm replaces the 8
  // biases of a layer with 4 * 8 + 1 = 33 values, adding 25 three times: 380.
  const struct {
    json config;
    size_t count;
  } cases[] = {{plain, 305}, {bn, 380}, {depthwise, 2 * 2 + 2 + 2 * 2 + 2 + 2 + 1}};
  for (const auto& c : cases) {
    // One value more than needed is drawn, so the same list yields the exact length, one too many
    // and, with end() - 2, one too few.
    const auto w = random_weights(c.count + 1);
    auto model = build(c.config, std::vector<float>(w.begin(), w.end() - 1));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(error_of([&] { build(c.config, w); }), "Didn't touch all the weights when initializing ConvNet");
    EXPECT_NE(
        error_of([&] { build(c.config, std::vector<float>(w.begin(), w.end() - 2)); }).find("weight list too short"),
        std::string::npos);
  }
  auto model = build(plain, random_weights(305));
  // One frame plus the dilations 1 + 2 + 4 makes 8. The Buffer base reports a different quantity,
  // so the two numbers must not be swapped.
  EXPECT_EQ(model->prewarm_samples(), 8);
  EXPECT_EQ(dynamic_cast<nam::Buffer&>(*model).receptive_field(), 4);
  EXPECT_TRUE(model->prewarm_is_exact());
  EXPECT_EQ(model->in_channels(), 1);
  EXPECT_EQ(model->out_channels(), 1);
}

TEST(ConvNet, RefusesBadConfigs) {
  const json base = {{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}};
  // Returns an edited copy and leaves base intact. A null value removes the key, so this helper
  // cannot produce a config holding an explicit null.
  auto with = [&](const char* key, json value) {
    json c = base;
    if (value.is_null())
      c.erase(key);
    else
      c[key] = value;
    return c;
  };
  const struct {
    const char* what;
    json config;
    std::string message;
  } cases[] = {
      {"no channels", with("channels", nullptr), "ConvNet: missing required key \"channels\""},
      {"no dilations", with("dilations", nullptr), "ConvNet: missing required key \"dilations\""},
      {"no batchnorm", with("batchnorm", nullptr), "ConvNet: missing required key \"batchnorm\""},
      {"no activation", with("activation", nullptr), "ConvNet: missing required key \"activation\""},
      {"empty dilations", with("dilations", json::array()), "ConvNet: \"dilations\" must not be empty"},
      {"channels 0", with("channels", 0), "ConvNet: \"channels\" must be at least 1"},
      {"channels -3", with("channels", -3), "ConvNet: \"channels\" must be at least 1"},
      {"channels 1e86", with("channels", 1e86), "ConvNet: \"channels\" is out of range"},
      {"channels 5000000000", with("channels", 5000000000LL), "ConvNet: \"channels\" is out of range"},
      {"dilation -1", with("dilations", {1, -1}), "ConvNet: dilations must not be negative"},
      {"dilation 1e20", with("dilations", {1, 1e20}), "ConvNet: a dilation is out of range"},
      {"groups -2", with("groups", -2), "ConvNet: groups must not be negative"},
      {"groups -3e9", with("groups", -3e9), "ConvNet: \"groups\" is out of range"},
      {"unknown activation", with("activation", "tanh"), "Unknown activation type: tanh"},
  };
  // No weights are passed here, so these messages must come from parsing the config alone.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { nam::convnet::create_config(c.config, -1.0); }), c.message) << c.what;
  }
  // Sizes convert as the JSON library converts them: floats truncate, true is 1.
  json lenient = with("channels", 2.9);
  lenient["dilations"] = {1.0, 2.7};
  lenient["groups"] = true;
  const auto parsed = nam::convnet::create_config(lenient, -1.0);
  const auto& cfg = dynamic_cast<const nam::convnet::ConvNetConfig&>(*parsed);
  EXPECT_EQ(cfg.channels, 2);
  EXPECT_EQ(cfg.dilations, (std::vector<int>{1, 2}));
  EXPECT_EQ(cfg.groups, 1);
  // The leniency runs one way: true is accepted as a number, but 1 is not accepted as a boolean.
  EXPECT_NE(error_of([&] { nam::convnet::create_config(with("batchnorm", 1), -1.0); }).find("type must be boolean"),
            std::string::npos);
  EXPECT_NE(error_of([&] { nam::convnet::create_config(with("dilations", 3), -1.0); }).find("type must be array"),
            std::string::npos);
  // Grouping that does not divide the channels fails in the convolution.
  EXPECT_EQ(error_of([&] { build(with("groups", 2), random_weights(100)); }),
            "in_channels (1) must be divisible by numGroups (2)");
  // A zero out_channels passes the config stage and is refused when the model is created, with the
  // message of the DSP base.
  EXPECT_EQ(error_of([&] { build(with("out_channels", 0), random_weights(100)); }), "Channel counts must be positive");
}

// A few bytes that declare enormous sizes must fail before anything of that
// size is allocated.
TEST(ConvNet, HugeDeclaredSizesFailFast) {
  const json wide = {{"channels", 2000000000}, {"dilations", {1, 1, 1}}, {"batchnorm", true}, {"activation", "Tanh"}};
  EXPECT_NE(error_of([&] { build(wide, random_weights(10)); }).find("weight list too short"), std::string::npos);
  json many_inputs = {{"channels", 1}, {"dilations", {60000}}, {"batchnorm", false}, {"activation", "Tanh"}};
  // The dilation of 60000 stays under the 65536-frame limit, so the weight count has to stop this
  // config. The first layer alone would want two billion weights, and history for a billion inputs
  // would be enormous.
  many_inputs["in_channels"] = 1000000000;
  EXPECT_NE(error_of([&] { build(many_inputs, random_weights(10)); }).find("weight list too short"), std::string::npos);
  const json deep = {
      {"channels", 1}, {"dilations", {2000000000, 2000000000}}, {"batchnorm", false}, {"activation", "Tanh"}};
  // The sum 1 + 2000000000 + 2000000000 does not fit in 32 bits, so the exact figure in the
  // message also shows that it was added in a wider type.
  EXPECT_EQ(error_of([&] { build(deep, random_weights(10)); }),
            "ConvNet: receptive field of 4000000001 frames exceeds 65536");
  // The second and third layers each need 2 * (2e9)^2 = 8e18 weights. Together they pass the
  // 64-bit maximum of about 9.2e18, so the count must saturate; a wrapped value could look small
  // enough to accept.
  EXPECT_EQ(nam::convnet::expected_weight_count(1, 1, 2000000000, {1, 1, 1}, true, 1), INT64_MAX);
}

TEST(ConvNet, ExactPrewarmCapturesTheSteadyOutput) {
  for (bool batchnorm : {false, true}) {
    const json config = {{"channels", 3}, {"dilations", {1, 2, 4}}, {"batchnorm", batchnorm}, {"activation", "Tanh"}};
    // With 3 channels this comes to 85 weights with batch norm and 55 without.
    const size_t count = batchnorm ? 3 * 2 + 13 + 2 * (9 * 2 + 13) + 4 : 3 * 2 + 3 + 2 * (9 * 2 + 3) + 4;
    auto model = build(config, random_weights(count, 0.05f));  // positive variances
    // Turned off so that the seeded call below is the one prewarm the model receives.
    model->set_prewarm_on_reset(false);
    model->Reset(48000.0, 16);
    const double seed = 0.25;
    double capture = 0.0;
    model->prewarm_with_buffers(&seed, &capture);
    const auto out = docs_test::render(*model, std::vector<float>(40, 0.25f), 16);
    // The history already holds the seed, so even the first rendered sample must match the
    // capture. Any leftover transient would show at the start of the 40 frames.
    for (float y : out) EXPECT_NEAR(y, capture, 1e-6);
  }
}

TEST(ConvNet, MatchesPyTorchInAnyBlockSize) {
  const auto input = docs_test::read_mono("docs/model_input.wav");
  for (const char* name : {"convnet_bn", "convnet_plain"}) {
    const auto reference = docs_test::read_mono(std::string("docs/") + name + "_reference.wav");
    for (int block : {64, 37}) {
      // A fresh model for each block size keeps history from one run out of the next. Blocks of 37
      // fall out of step with powers of two.
      auto model = nam::load_model_from_path(tq::test::data_path(std::string("docs/") + name + ".nam"));
      model->Reset(48000.0, block);
      EXPECT_LT(docs_test::relative_error(docs_test::render(*model, input, block), reference), 1e-5)
          << name << " " << block;
    }
  }
}

TEST(ConvNet, ProcessDoesNotAllocate) {
  auto model = nam::load_model_from_path(tq::test::data_path("docs/convnet_bn.nam"));
  model->Reset(48000.0, 64);
  std::vector<double> in(64, 0.25), out(64);
  double* ip[] = {in.data()};
  double* op[] = {out.data()};
  // The scope opens after loading, Reset and the vectors, all of which may allocate, so that it
  // covers process alone. Every third call is a short block of 21 frames, which varies the
  // position in the history.
  tq::test::RealtimeScope scope;
  for (int i = 0; i < 200; ++i) model->process(ip, op, i % 3 ? 64 : 21);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(scope.heap_operations(), 0);
  }
}

}  // namespace
