#include "engine/container_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/lstm.h"
#include "engine/model_data.h"
#include "engine/nam_file.h"
#include "tests/support/realtime_scope.h"
#include "tests/support/test_paths.h"

using nlohmann::json;

namespace {

// A small LSTM document with seeded weights: a real model whose state shows how
// often it was prewarmed.
json lstm_doc(unsigned seed, std::optional<double> rate = 48000.0, int out_channels = 1, int layers = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  json weights = json::array();
  const auto n = nam::lstm::expected_weight_count(layers, 1, 2, out_channels);
  for (std::int64_t i = 0; i < n; ++i) weights.push_back(dist(rng));
  json doc = {
      {"version", "0.5.4"},
      {"architecture", "LSTM"},
      {"config", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", 2}, {"out_channels", out_channels}}},
      {"weights", weights}};
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

json container_doc(const std::vector<std::pair<double, json>>& entries, std::optional<double> rate = std::nullopt) {
  json subs = json::array();
  for (const auto& [max_value, model] : entries) subs.push_back({{"max_value", max_value}, {"model", model}});
  json doc = {{"version", "0.5.4"},
              {"architecture", "SlimmableContainer"},
              {"config", {{"submodels", subs}}},
              {"weights", json::array()}};
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

std::unique_ptr<nam::container::ContainerModel> load_container(const json& doc) {
  nam::ModelData data;
  auto model = nam::create_model_from_json(doc, data);
  auto* c = dynamic_cast<nam::container::ContainerModel*>(model.get());
  if (!c) throw std::logic_error("not a container");
  model.release();
  return std::unique_ptr<nam::container::ContainerModel>(c);
}

std::unique_ptr<nam::DSP> load(const json& doc) {
  nam::ModelData data;
  return nam::create_model_from_json(doc, data);
}

std::vector<double> run(nam::DSP& model, int frames) {
  std::vector<double> in(static_cast<size_t>(frames)), out(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) in[static_cast<size_t>(i)] = 0.3 * std::sin(0.05 * i);
  double* ip = in.data();
  double* op = out.data();
  model.process(&ip, &op, frames);
  return out;
}

// Runs blocks of a model on its own thread, as a host's audio thread would, until
// stopped; counts the blocks and the heap operations they make.
class AudioThread {
 public:
  AudioThread(nam::DSP& model, int frames) : thread_([this, &model, frames] { run(model, frames); }) {}
  ~AudioThread() {
    if (thread_.joinable()) stop();
  }

  int blocks() const { return blocks_.load(std::memory_order_acquire); }
  void wait_blocks(int n) const {
    while (blocks() < n) std::this_thread::yield();
  }
  // Joins the thread; returns the heap operations it made.
  long stop() {
    done_.store(true, std::memory_order_release);
    thread_.join();
    return heap_ops_;
  }

 private:
  void run(nam::DSP& model, int frames) {
    std::vector<double> in(static_cast<size_t>(frames), 0.1), out(static_cast<size_t>(frames));
    double* ip = in.data();
    double* op = out.data();
    tq::test::RealtimeScope scope;
    while (!done_.load(std::memory_order_acquire)) {
      model.process(&ip, &op, frames);
      blocks_.fetch_add(1, std::memory_order_release);
    }
    heap_ops_ = scope.heap_operations();
  }

  std::atomic<int> blocks_{0};
  std::atomic<bool> done_{false};
  long heap_ops_ = -1;
  std::thread thread_;  // last: starts once the rest is set up
};

std::string load_error(const json& doc) {
  try {
    load(doc);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ContainerModel, RejectsBadDocuments) {
  const json a = lstm_doc(1), b = lstm_doc(2);
  json absent = container_doc({{1.0, a}});
  absent["config"].erase("submodels");
  json object = container_doc({{1.0, a}});
  object["config"]["submodels"] = json::object();
  const struct {
    const char* name;
    json doc;
    std::string message;
  } cases[] = {
      {"absent", absent, "SlimmableContainer: 'submodels' must be a non-empty array"},
      {"empty", container_doc({}), "SlimmableContainer: 'submodels' must be a non-empty array"},
      {"object", object, "SlimmableContainer: 'submodels' must be a non-empty array"},
      {"equal max_value", container_doc({{0.3, a}, {0.3, b}, {1.0, a}}),
       "ContainerModel: submodels must be sorted by ascending max_value"},
      {"last below 1", container_doc({{0.25, a}, {0.75, b}}), "ContainerModel: last submodel max_value must be >= 1.0"},
      {"rate mismatch", container_doc({{1.0, lstm_doc(1, 44100.0)}}, 48000.0),
       "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
      // The container is mono and hands the caller's buffers to its submodel:
      // a stereo-output submodel would write past them.
      {"two outputs", container_doc({{0.5, a}, {1.0, lstm_doc(3, 48000.0, 2, 0)}}),
       "ContainerModel: submodel 1 must have 1 input and 1 output channel (it has 1 and 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.doc), c.message) << c.name;
}

TEST(ContainerModel, AcceptsLooseRatesAndLastAboveOne) {
  auto c = load_container(container_doc({{0.5, lstm_doc(1, 44100.0)}, {2.0, lstm_doc(2, 48000.0)}}));
  EXPECT_EQ(c->in_channels(), 1);
  EXPECT_EQ(c->out_channels(), 1);
  EXPECT_EQ(c->active_index(), 1u);
  EXPECT_EQ(c->expected_sample_rate(), -1.0);
  auto d = load_container(container_doc({{1.0, lstm_doc(1, std::nullopt)}}, 48000.0));
  EXPECT_EQ(d->size(), 1u);
}

TEST(ContainerModel, RatioChoosesSubmodel) {
  auto c = load_container(container_doc({{0.5, lstm_doc(1)}, {1.0, lstm_doc(2)}}));
  EXPECT_EQ(c->breakpoints(), std::vector<double>({0.5}));
  const struct {
    double ratio;
    size_t index;
  } cases[] = {
      {0.0, 0}, {0.49, 0}, {0.5, 1}, {1.0, 1}, {7.0, 1}, {-3.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 1}};
  for (const auto& k : cases) {
    c->set_slimming(k.ratio);
    EXPECT_EQ(c->active_index(), k.index) << k.ratio;
  }

  auto single = load_container(container_doc({{1.0, lstm_doc(1)}}));
  EXPECT_TRUE(single->breakpoints().empty());
  for (double r : {0.0, 0.5, 1.0, 9.0}) {
    single->set_slimming(r);
    EXPECT_EQ(single->active_index(), 0u);
  }
}

// The plugin's loader calls set_slimming and then Reset. The switch must only
// select: the Reset then prepares the chosen submodel exactly once, so it plays
// like the same model loaded on its own and reset once.
TEST(ContainerModel, SlimmingBeforeFirstResetOnlySelects) {
  auto c = load_container(container_doc({{0.5, lstm_doc(7)}, {1.0, lstm_doc(8)}}));
  auto alone = load(lstm_doc(7));
  c->set_slimming(0.0);
  EXPECT_EQ(c->active_index(), 0u);
  EXPECT_FALSE(c->submodel(0).has_external_sample_rate());
  c->Reset(48000.0, 64);
  alone->Reset(48000.0, 64);
  EXPECT_EQ(run(*c, 64), run(*alone, 64));
  EXPECT_FALSE(c->submodel(1).has_external_sample_rate());

  // Neither the container nor its Linear submodel knows a rate: there is nothing
  // to reset the submodel with until the host's Reset.
  const json linear = {{"version", "0.5.4"},
                       {"architecture", "Linear"},
                       {"config", {{"receptive_field", 2}, {"bias", false}, {"in_channels", 1}, {"out_channels", 1}}},
                       {"weights", {0.5, 0.25}}};
  auto ir = load_container(container_doc({{0.5, linear}, {1.0, lstm_doc(9)}}));
  EXPECT_NO_THROW(ir->set_slimming(0.0));
  ir->Reset(48000.0, 8);
  std::vector<double> in = {1, 0, 0, 0}, out(4);
  double* ip = in.data();
  double* op = out.data();
  ir->process(&ip, &op, 4);
  EXPECT_NEAR(out[0] + out[1], 0.75, 1e-6);
}

TEST(ContainerModel, SlimmingAfterResetPreparesTarget) {
  auto c = load_container(container_doc({{0.5, lstm_doc(1)}, {1.0, lstm_doc(2)}}));
  c->set_prewarm_on_reset(false);
  EXPECT_FALSE(c->submodel(0).prewarm_on_reset());
  EXPECT_FALSE(c->submodel(1).prewarm_on_reset());
  c->Reset(48000.0, 256);
  EXPECT_FALSE(c->submodel(0).has_external_sample_rate());
  c->set_slimming(0.2);
  EXPECT_EQ(c->active_index(), 0u);
  EXPECT_EQ(c->submodel(0).external_sample_rate(), 48000.0);
  EXPECT_EQ(c->submodel(0).max_buffer_size(), 256);
}

// A container used only through set_max_buffer_size (a WaveNet's condition
// model, or one prewarmed before any Reset) must size every submodel.
TEST(ContainerModel, MaxBufferSizeReachesEverySubmodel) {
  auto c = load_container(container_doc({{0.5, lstm_doc(1)}, {1.0, lstm_doc(2)}}));
  c->set_max_buffer_size(96);
  EXPECT_EQ(c->max_buffer_size(), 96);
  EXPECT_EQ(c->submodel(0).max_buffer_size(), 96);
  EXPECT_EQ(c->submodel(1).max_buffer_size(), 96);
}

// Audio keeps running on one thread while another switches the submodel: the
// audio side takes no lock and makes no heap operation.
TEST(ContainerModel, SwitchWhileAudioRunsIsAllocationFree) {
  auto c = load_container(container_doc({{0.5, lstm_doc(1)}, {1.0, lstm_doc(2)}}));
  c->Reset(48000.0, 32);
  AudioThread audio(*c, 32);
  audio.wait_blocks(20);
  c->set_slimming(0.0);
  audio.wait_blocks(audio.blocks() + 20);
  const long heap_ops = audio.stop();
  EXPECT_EQ(c->active_index(), 0u);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap_ops, 0);
  }
}

// A container of a plain WaveNet (below 0.5) and a slimmable WaveNet (full size):
// each ratio plays exactly its submodel, as PyTorch computes it after a prewarm.
TEST(ContainerModel, MatchesSubmodelReferences) {
  std::ifstream exp_in(tq::test::data_path("slim/expected.json"));
  const json expected = json::parse(exp_in);
  const auto x = expected["input"].get<std::vector<double>>();
  for (const json& c : expected["models"]["container_ca"]) {
    auto model = nam::load_model_from_path(tq::test::data_path("slim/container_ca.nam"));
    auto& container = dynamic_cast<nam::container::ContainerModel&>(*model);
    container.set_slimming(c["ratio"].get<double>());
    model->Reset(48000.0, 64);
    std::vector<double> y(x.size());
    for (size_t start = 0; start < x.size(); start += 64) {
      const int n = static_cast<int>(std::min<size_t>(64, x.size() - start));
      double* ip = const_cast<double*>(x.data()) + start;
      double* op = y.data() + start;
      model->process(&ip, &op, n);
    }
    const auto want = c["warm"].get<std::vector<double>>();
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - want[i]));
    EXPECT_LT(worst, 1e-5) << "ratio " << c["ratio"];
  }
}

// Two switches within one audio block, over and over: away from the playing
// submodel and straight back. The submodel the audio thread is inside must never
// be reset under it (ThreadSanitizer reports the race; a Linear submodel's Reset
// replaces its buffers, which AddressSanitizer reports as a use after free), the
// audio side stays free of heap operations, and the last ratio wins.
TEST(ContainerModel, DoubleSwitchStormNeverResetsThePlayingSubmodel) {
  json taps = json::array();
  for (int i = 0; i < 64; ++i) taps.push_back(0.5 / (1 + i));
  const json linear = {{"version", "0.5.4"},
                       {"architecture", "Linear"},
                       {"config", {{"receptive_field", 64}, {"bias", false}, {"in_channels", 1}, {"out_channels", 1}}},
                       {"weights", taps},
                       {"sample_rate", 48000.0}};
  auto c = load_container(container_doc({{0.5, linear}, {1.0, lstm_doc(2)}}));
  c->Reset(48000.0, 512);
  AudioThread audio(*c, 512);
  audio.wait_blocks(2);
  for (int i = 0; i < 400; ++i) {
    c->set_slimming(0.0);
    c->set_slimming(1.0);
  }
  c->set_slimming(0.0);
  audio.wait_blocks(audio.blocks() + 2);
  const long heap_ops = audio.stop();
  EXPECT_EQ(c->active_index(), 0u);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap_ops, 0);
  }
}
