/*
 * Checks that a chain of models behaves as its children run one after another, each child's output
 * being the next one's input. The helpers build model documents in memory with seeded weights, so
 * a child can be loaded a second time on its own and compared with the chain bit for bit. The
 * tests cover refused documents, the shape and sample rate derived from the children, prewarming,
 * buffer sizes and block limits. The last test compares stored chains with reference outputs
 * within a tolerance. A model is given its buffer size, through Reset or set_max_buffer_size,
 * before it processes audio.
 */
#include "engine/sequential_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/lstm.h"
#include "engine/model_data.h"
#include "engine/nam_file.h"
#include "tests/support/realtime_scope.h"
#include "tests/support/test_paths.h"

using nlohmann::json;

namespace {

// The same seed and count give the same weights, which is what lets a standalone model stand for a
// child of the chain.
json random_weights(unsigned seed, std::int64_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  json w = json::array();
  for (std::int64_t i = 0; i < n; ++i) w.push_back(dist(rng));
  return w;
}

// The hidden size is fixed at 3 and has to agree with the 3 passed to expected_weight_count.
// Passing nullopt as the rate leaves the "sample_rate" key out altogether.
json lstm_doc(unsigned seed, std::optional<double> rate = 48000.0, int in_channels = 1, int out_channels = 1,
              int layers = 1) {
  json doc = {
      {"version", "0.5.4"},
      {"architecture", "LSTM"},
      {"config",
       {{"num_layers", layers},
        {"input_size", in_channels},
        {"hidden_size", 3},
        {"in_channels", in_channels},
        {"out_channels", out_channels}}},
      {"weights", random_weights(seed, nam::lstm::expected_weight_count(layers, in_channels, 3, out_channels))}};
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

// Two kernel-2 blocks (dilations 1 and 2) of 2 channels and a mono head: an
// exactly prewarmable child.
json convnet_doc(unsigned seed) {
  // Weight count: the first block has 1 * 2 * 2 kernel weights and 2 biases (6), the second 2 * 2
  // * 2 and 2 biases (10), the head 2 weights and a bias (3).
  return {{"version", "0.5.4"},
          {"architecture", "ConvNet"},
          {"config", {{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}}},
          {"weights", random_weights(seed, 6 + 10 + 3)}};
}

// The top-level weights stay an empty array, since the loader refuses a chain that has weights of
// its own.
json sequential_doc(const std::vector<json>& models, std::optional<double> rate = std::nullopt) {
  json doc = {{"version", "0.5.4"},
              {"architecture", "Sequential"},
              {"config", {{"models", models}}},
              {"weights", json::array()}};
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

std::unique_ptr<nam::DSP> load(const json& doc) {
  nam::ModelData data;
  return nam::create_model_from_json(doc, data);
}

// With the flag off, Reset leaves the model in its initial state, so a test can compare cold
// models or feed the prewarm itself.
std::unique_ptr<nam::DSP> load_quiet(const json& doc) {
  auto m = load(doc);
  m->set_prewarm_on_reset(false);
  return m;
}

// A cast to a reference throws std::bad_cast for another model type instead of yielding a null
// pointer.
nam::sequential::SequentialModel& as_sequential(nam::DSP& m) {
  return dynamic_cast<nam::sequential::SequentialModel&>(m);
}

// An empty result means the document loaded, which then fails the comparison with the expected
// message.
std::string load_error(const json& doc) {
  try {
    load(doc);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The offset lets successive blocks continue one sine wave: a block of 64 at offset 0 is followed
// by one at offset 64.
std::vector<double> signal(int frames, int offset) {
  std::vector<double> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) x[static_cast<size_t>(i)] = 0.4 * std::sin(0.07 * (i + offset)) + 0.1;
  return x;
}

// Runs a mono model over x in one call.
std::vector<double> run(nam::DSP& model, std::vector<double> x) {
  // x is taken by value because process wants non-const channel pointers. Mono needs just one
  // pointer on each side.
  std::vector<double> y(x.size());
  double* ip = x.data();
  double* op = y.data();
  model.process(&ip, &op, static_cast<int>(x.size()));
  return y;
}

}  // namespace

TEST(SequentialModel, RejectsBadDocuments) {
  json with_weights = sequential_doc({lstm_doc(1)});
  with_weights["weights"] = {0.5};
  with_weights["config"] = 3;  // the weights are refused before "models" is looked at
  json no_models = sequential_doc({lstm_doc(1)});
  no_models["config"] = json::object();
  json not_array = sequential_doc({lstm_doc(1)});
  not_array["config"]["models"] = json::object();
  json child = lstm_doc(2);
  child.erase("weights");
  // In the rate case the second child states no rate and is passed over, so the third is compared
  // with the first child's 48000. In the channel case both children are valid alone, and only the
  // step from one output to two inputs is refused.
  const struct {
    const char* name;
    json doc;
    std::string message;
  } cases[] = {
      {"top-level weights", with_weights,
       "Sequential: top-level weights must be empty; weights belong to the child models"},
      {"no models", no_models, "Sequential: config must contain a 'models' array"},
      {"models not array", not_array, "Sequential: 'models' must be a non-empty array"},
      {"models empty", sequential_doc({}), "Sequential: 'models' must be a non-empty array"},
      {"child without weights", sequential_doc({lstm_doc(1), child}),
       "Sequential: each child must be a complete NAM model with version, architecture, config, and weights"},
      {"rate mismatch", sequential_doc({lstm_doc(1, 48000.0), lstm_doc(2, std::nullopt), lstm_doc(3, 44100.0)}),
       "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)"},
      {"channel mismatch", sequential_doc({lstm_doc(1), lstm_doc(2, 48000.0, 2, 1)}),
       "SequentialModel: channel mismatch between submodels 0 and 1 (1 output channels versus 2 input "
       "channels)"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.doc), c.message) << c.name;
}

// Inputs come from the first child and outputs from the last, so the two channels in between stay
// invisible. A child without a rate does not hide the rate of another; if none states one, the
// chain reports -1.
TEST(SequentialModel, ShapeAndRateFromChildren) {
  auto wide = load(sequential_doc({lstm_doc(1, 48000.0, 1, 2), lstm_doc(2, std::nullopt, 2, 1)}));
  EXPECT_EQ(wide->in_channels(), 1);
  EXPECT_EQ(wide->out_channels(), 1);
  EXPECT_EQ(wide->expected_sample_rate(), 48000.0);
  auto one = load(sequential_doc({lstm_doc(3, std::nullopt, 1, 2)}));
  EXPECT_EQ(one->out_channels(), 2);
  EXPECT_EQ(one->expected_sample_rate(), -1.0);
}

// The chain is exactly its children run one after the other, with blocks of
// varying size (0 included), and its audio path makes no heap operation.
TEST(SequentialModel, EqualsChildrenRunInTurn) {
  auto chain = load_quiet(sequential_doc({lstm_doc(11, 48000.0, 1, 2), lstm_doc(12, 48000.0, 2, 1)}));
  auto first = load_quiet(lstm_doc(11, 48000.0, 1, 2));
  auto second = load_quiet(lstm_doc(12, 48000.0, 2, 1));
  // 64 is the largest block used below, so no call exceeds the limit set here.
  for (auto* m : {chain.get(), first.get(), second.get()}) m->Reset(48000.0, 64);
  int offset = 0;
  for (int frames : {64, 0, 17, 64, 1, 40}) {
    std::vector<double> x = signal(frames, offset);
    offset += frames;
    std::vector<double> y(x.size());
    double* ip = x.data();
    double* op = y.data();
    long ops = 0;
    {
      // The scope encloses process alone, so the vectors allocated around it are not counted.
      tq::test::RealtimeScope scope;
      chain->process(&ip, &op, frames);
      ops = scope.heap_operations();
    }
    if (tq::test::counts_heap_operations()) {
      EXPECT_EQ(ops, 0);
    }

    std::vector<double> mid0(x.size()), mid1(x.size()), want(x.size());
    // The first child has two outputs, so the hand-run version needs two intermediate buffers.
    double* mids[] = {mid0.data(), mid1.data()};
    first->process(&ip, mids, frames);
    double* wp = want.data();
    second->process(mids, &wp, frames);
    EXPECT_EQ(y, want) << "block of " << frames;
  }
}

// Reset holds back each child's own prewarm and prewarms the chain once, as a
// whole; the children's flags come back afterwards.
TEST(SequentialModel, ResetPrewarmsTheChainOnce) {
  auto chain = load(sequential_doc({lstm_doc(21), lstm_doc(22)}));
  auto first = load_quiet(lstm_doc(21));
  auto second = load_quiet(lstm_doc(22));
  auto& seq = as_sequential(*chain);
  // The flag has to be on before Reset; otherwise the checks after it would say nothing about its
  // being restored.
  ASSERT_TRUE(seq.submodel(0).prewarm_on_reset());
  chain->Reset(48000.0, 64);
  EXPECT_TRUE(seq.submodel(0).prewarm_on_reset());
  EXPECT_TRUE(seq.submodel(1).prewarm_on_reset());

  first->Reset(48000.0, 64);
  second->Reset(48000.0, 64);
  const int n = first->prewarm_samples() + second->prewarm_samples();
  ASSERT_EQ(chain->prewarm_samples(), n);
  // Feeds silence in whole blocks of 64, rounding n up if needed. Both models run on each block,
  // so the second one sees the first one's settling output just as it does inside the chain.
  for (int done = 0; done < n; done += 64) run(*second, run(*first, std::vector<double>(64, 0.0)));
  const std::vector<double> x = signal(64, 0);
  EXPECT_EQ(run(*chain, x), run(*second, run(*first, x)));
}

// For exact children, one value per input channel yields the matching output value, which is
// passed on as the next child's seed. A single LSTM child is enough to make the whole chain
// inexact.
TEST(SequentialModel, ExactChildrenSeedEachOther) {
  auto chain = load(sequential_doc({convnet_doc(31), convnet_doc(32)}));
  ASSERT_TRUE(chain->prewarm_is_exact());
  auto first = load(convnet_doc(31));
  auto second = load(convnet_doc(32));
  const double seed = 0.5;
  double mid = 0.0, want = 0.0, got = 0.0;
  first->prewarm_with_buffers(&seed, &mid);
  second->prewarm_with_buffers(&mid, &want);
  chain->prewarm_with_buffers(&seed, &got);
  EXPECT_EQ(got, want);
  // Rules out a match in which both sides are merely zero.
  EXPECT_NE(want, 0.0);

  auto mixed = load(sequential_doc({convnet_doc(31), lstm_doc(33)}));
  EXPECT_FALSE(mixed->prewarm_is_exact());
}

TEST(SequentialModel, PrewarmSamplesAddUpChildren) {
  // Crafted rates are capped per LSTM child (half a second at 384 kHz).
  auto chain = load(sequential_doc({lstm_doc(1, 4e9), lstm_doc(2, 4e9)}));
  // Half of 384000 is 192000 per child. Uncapped, half a second at 4e9 Hz would be 2e9 samples
  // each, and the sum of 4e9 would not fit a 32-bit int.
  EXPECT_EQ(as_sequential(*chain).submodel(0).prewarm_samples(), 192000);
  EXPECT_EQ(chain->prewarm_samples(), 384000);
}

// A chain used only through set_max_buffer_size (a WaveNet's condition model)
// or prewarmed before any Reset must have sized children.
TEST(SequentialModel, MaxBufferSizeReachesEveryChild) {
  auto chain = load(sequential_doc({lstm_doc(1), convnet_doc(2)}));
  auto& seq = as_sequential(*chain);
  chain->set_max_buffer_size(48);
  EXPECT_EQ(seq.submodel(0).max_buffer_size(), 48);
  EXPECT_EQ(seq.submodel(1).max_buffer_size(), 48);
  // What matters is that a full 48-frame block runs without a Reset.
  EXPECT_EQ(run(*chain, signal(48, 0)).size(), 48u);
}

TEST(SequentialModel, RejectsOversizedBlocks) {
#if defined(TQ_RTSAN)
  GTEST_SKIP() << "throwing from the audio path aborts under RealtimeSanitizer";
#endif
  auto chain = load_quiet(sequential_doc({lstm_doc(1), lstm_doc(2)}));
  chain->Reset(48000.0, 16);
  // The 7.0 fill is a marker: it shows that the refused calls left the first output sample alone.
  std::vector<double> x(17), y(17, 7.0);
  double* ip = x.data();
  double* op = y.data();
  EXPECT_THROW(chain->process(&ip, &op, 17), std::runtime_error);
  EXPECT_THROW(chain->process(&ip, &op, -1), std::runtime_error);
  EXPECT_EQ(y[0], 7.0);
}

// Chains of fixtures against PyTorch: a slimmable WaveNet (full size) into a plain
// WaveNet, prewarmed as a whole (the slimmable child's prewarm length counts),
// and a plain WaveNet into an LSTM from their initial state.
TEST(SequentialModel, MatchesTorchReferences) {
  std::ifstream exp_in(tq::test::data_path("slim/expected.json"));
  const json expected = json::parse(exp_in);
  const auto x = expected["input"].get<std::vector<double>>();
  const struct {
    const char* name;
    bool warm;
  } cases[] = {{"sequential_bc", true}, {"sequential_c_lstm", false}};
  for (const auto& c : cases) {
    auto model = nam::load_model_from_path(tq::test::data_path(std::string("slim/") + c.name + ".nam"));
    // Has to come before Reset, which acts on this flag.
    model->set_prewarm_on_reset(c.warm);
    // Blocks of 4: the chain prewarm (in chunks of 4) reaches the steady state only
    // when the slimmable child reports its own prewarm length.
    model->Reset(48000.0, 4);
    std::vector<double> y(x.size());
    for (size_t start = 0; start < x.size(); start += 4) {
      // The last block may hold fewer than 4 frames.
      const int n = static_cast<int>(std::min<size_t>(4, x.size() - start));
      double* ip = const_cast<double*>(x.data()) + start;
      double* op = y.data() + start;
      model->process(&ip, &op, n);
    }
    const auto want = expected["models"][c.name][0][c.warm ? "warm" : "cold"].get<std::vector<double>>();
    // The loop below indexes both vectors, so unequal lengths have to stop the test.
    ASSERT_EQ(want.size(), y.size());
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - want[i]));
    EXPECT_LT(worst, 1e-5) << c.name;
  }
}
