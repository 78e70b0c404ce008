/*
 * Checks a recurrent model from its JSON sizes and flat weight list through to rendered samples.
 * Most tests build the model directly from a seeded random weight list and compare renders with
 * each other or with known values, while two load a stored model file, one of them to match a
 * reference recording. Configs go through create_config and then create, and either stage may
 * refuse them. Recurrent state lives in the model object and outlasts Reset, so a test that needs
 * a known starting point builds or loads a new model.
 */
#include "engine/lstm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/nam_file.h"
#include "tests/engine/docs_fixture.h"
#include "tests/engine/error_of.h"
#include "tests/support/realtime_scope.h"

namespace {

using nlohmann::json;

// The seed is fixed by default, so calls with the same n return the same list and two models built
// from it can be compared exactly.
std::vector<float> random_weights(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> w(n);
  for (auto& v : w) v = dist(rng);
  return w;
}

using tq::test::error_of;

TEST(LSTM, WeightCounts) {
  EXPECT_EQ(nam::lstm::expected_weight_count(1, 1, 2, 1), 39);
  EXPECT_EQ(nam::lstm::expected_weight_count(2, 1, 3, 1), 160);
  EXPECT_EQ(nam::lstm::expected_weight_count(0, 1, 4, 2), 10);
  // Exactly enough builds; one short fails through the bounded cursor; extras are ignored.
  const auto w = random_weights(160);
  EXPECT_NO_THROW(nam::lstm::LSTM(1, 1, 2, 1, 3, w, 48000.0));
  EXPECT_NE(error_of([&] {
              nam::lstm::LSTM(1, 1, 2, 1, 3, std::vector<float>(w.begin(), w.end() - 1), 48000.0);
            }).find("weight list too short"),
            std::string::npos);
  auto with_extra = w;
  // Values far outside the random range of 0.5 either way, so reading one as a weight would be
  // likely to show in the render.
  with_extra.insert(with_extra.end(), {9.0f, 9.0f, 9.0f});
  nam::lstm::LSTM a(1, 1, 2, 1, 3, w, 48000.0), b(1, 1, 2, 1, 3, with_extra, 48000.0);
  a.set_max_buffer_size(16);
  b.set_max_buffer_size(16);
  const std::vector<float> x = {0.1f, -0.3f, 0.7f, 0.0f, 0.2f};
  EXPECT_EQ(docs_test::render(a, x, 5), docs_test::render(b, x, 5));
}

TEST(LSTM, NoLayersPassesTheInputThroughAFloat) {
  nam::lstm::LSTM model(1, 2, 0, 1, 4, random_weights(10), -1.0);
  model.set_max_buffer_size(2);
  // The second output starts at 7 so that the zeros expected below prove process wrote it.
  double in0[2] = {0.1, -2.5}, out0[2], out1[2] = {7, 7};
  double* in[] = {in0};
  double* out[] = {out0, out1};
  model.process(in, out, 2);
  // 0.1 has no exact float, so the sample comes back as the nearest float widened to double; -2.5
  // is exact and returns unchanged.
  EXPECT_EQ(out0[0], static_cast<double>(0.1f));
  EXPECT_EQ(out0[1], -2.5);
  EXPECT_EQ(out1[0], 0.0);
  EXPECT_EQ(out1[1], 0.0);
}

TEST(LSTM, PrewarmSamples) {
  // Half the rate, truncated and held between 1 and 192000: 3.0 gives 1.5 and so 1, the unknown
  // rate -1 is raised to 1, and 384000 lands exactly on the cap.
  const struct {
    double rate;
    int samples;
  } cases[] = {{48000.0, 24000},
               {44100.0, 22050},
               {-1.0, 1},
               {1.0, 1},
               {3.0, 1},
               // A crafted rate must not turn the first Reset into minutes of prewarm.
               {1e12, 192000},
               {384000.0, 192000}};
  for (const auto& c : cases) {
    nam::lstm::LSTM model(1, 1, 1, 1, 2, random_weights(39), c.rate);
    EXPECT_EQ(model.prewarm_samples(), c.samples) << c.rate;
  }
}

TEST(LSTM, StateCarriesOverAndResetKeepsIt) {
  nam::lstm::LSTM model(1, 1, 1, 1, 2, random_weights(39), -1.0);
  // Prewarm is off so that the two renders differ through the state left by the first one, without
  // silent samples run in between.
  model.set_prewarm_on_reset(false);
  model.Reset(48000.0, 8);
  const std::vector<float> x(8, 0.4f);
  const auto first = docs_test::render(model, x, 8);
  model.Reset(48000.0, 8);
  EXPECT_NE(docs_test::render(model, x, 8), first);
}

TEST(LSTM, RefusesBadConfigs) {
  const auto w = random_weights(200);
  const json base = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2}};
  // A null value means "remove this key", so a case in this table cannot put a JSON null in the
  // config through this helper.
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
      {"no num_layers", with("num_layers", nullptr), "LSTM: missing required key \"num_layers\""},
      {"no input_size", with("input_size", nullptr), "LSTM: missing required key \"input_size\""},
      {"no hidden_size", with("hidden_size", nullptr), "LSTM: missing required key \"hidden_size\""},
      {"1e86 layers", with("num_layers", 1e86), "LSTM: \"num_layers\" is out of range"},
      {"5000000000 hidden", with("hidden_size", 5000000000LL), "LSTM: \"hidden_size\" is out of range"},
      {"-5000000000 layers", with("num_layers", -5000000000LL), "LSTM: \"num_layers\" is out of range"},
      {"negative layers", with("num_layers", -1), "LSTM: num_layers, input_size and hidden_size must not be negative"},
      {"negative hidden", with("hidden_size", -2), "LSTM: num_layers, input_size and hidden_size must not be negative"},
      {"input_size 2 for one channel", with("input_size", 2), "LSTM: input_size (2) must equal in_channels (1)"},
      {"zero out channels", with("out_channels", 0), "Channel counts must be positive"},
      {"hidden 0 with a layer", with("hidden_size", 0), "LSTM: hidden_size must be at least 1"},
      {"weight count past 32 bits", json{{"num_layers", 100}, {"input_size", 1}, {"hidden_size", 3000}},
       "LSTM: the sizes need 7165815001 weights, more than a 32-bit count holds"},
  };
  for (const auto& c : cases) {
    // The list holds 200 weights where the base config needs 39, so a short list is not what fails
    // here. The last case expects its count, 36030000 + 99*72018000 + 3001 = 7165815001, in the
    // message.
    EXPECT_EQ(error_of([&] { nam::lstm::create_config(c.config, -1.0)->create(w, -1.0); }), c.message) << c.what;
  }
  // Sizes convert as the JSON library converts them: floats truncate, true is 1.
  json lenient = with("num_layers", true);
  lenient["hidden_size"] = 2.9;
  const auto parsed = nam::lstm::create_config(lenient, -1.0);
  const auto& cfg = dynamic_cast<const nam::lstm::LSTMConfig&>(*parsed);
  EXPECT_EQ(cfg.num_layers, 1);
  EXPECT_EQ(cfg.hidden_size, 2);
  EXPECT_NE(error_of([&] { nam::lstm::create_config(with("hidden_size", "2"), -1.0); }).find("type must be number"),
            std::string::npos);
}

// The fixture's weights and reference output come from torch.nn.LSTM and
// torch.nn.Linear (tools/gen_docs_fixtures.py).
TEST(LSTM, MatchesPyTorchInAnyBlockSize) {
  const auto input = docs_test::read_mono("docs/model_input.wav");
  const auto reference = docs_test::read_mono("docs/lstm_reference.wav");
  // 37 differs from the model's usual power-of-two block and shifts where state is handed from one
  // call to the next; the model is loaded again for each size to start from fresh state.
  for (int block : {64, 37}) {
    auto model = nam::load_model_from_path(tq::test::data_path("docs/lstm.nam"));
    EXPECT_DOUBLE_EQ(model->get_loudness(), -20.5);
    model->Reset(48000.0, block);
    EXPECT_LT(docs_test::relative_error(docs_test::render(*model, input, block), reference), 1e-5) << block;
  }
}

TEST(LSTM, ProcessDoesNotAllocate) {
  auto model = nam::load_model_from_path(tq::test::data_path("docs/lstm.nam"), false);
  model->Reset(48000.0, 64);
  std::vector<double> in(64, 0.25), out(64);
  double* ip[] = {in.data()};
  double* op[] = {out.data()};
  // Opened after the load, the Reset and the buffers, whose allocations must not count. The last
  // of the four blocks is shorter than the maximum, to cover a partial block as well.
  tq::test::RealtimeScope scope;
  for (int i = 0; i < 4; ++i) model->process(ip, op, i == 3 ? 17 : 64);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(scope.heap_operations(), 0);
  }
}

}  // namespace
