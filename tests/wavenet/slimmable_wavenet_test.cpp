#include "wavenet/slimmable_wavenet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/model_data.h"
#include "engine/nam_file.h"
#include "tests/support/realtime_scope.h"
#include "tests/support/test_paths.h"

using nam::slimmable_wavenet::SlimmableWavenet;
using nlohmann::json;

namespace {

json read_json(const std::string& relative) {
  std::ifstream in(tq::test::data_path(relative));
  return json::parse(in);
}

std::unique_ptr<nam::DSP> load(const json& doc) {
  nam::ModelData data;
  return nam::create_model_from_json(doc, data);
}

SlimmableWavenet& slim(nam::DSP& m) { return dynamic_cast<SlimmableWavenet&>(m); }

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// One layer array of a small family whose weight count is easy to state: no
// gating, layer1x1 on, an optional head1x1 and an optional activation_post_film.
struct ArraySpec {
  ArraySpec(int input, int condition, int width, int head)
      : input_size(input), condition_size(condition), channels(width), head_size(head) {}
  int input_size, condition_size, channels, head_size;
  int kernel_size = 2;
  int layers = 1;
  int head_kernel = 1;
  int head1x1 = 0;      // out_channels; 0 = inactive
  int bottleneck = 0;   // 0 = channels
  int film_groups = 0;  // activation_post_film without shift; 0 = inactive
  int groups_input = 1;
  int groups_input_mixin = 1;
  int layer1x1_groups = 1;
  int head1x1_groups = 1;
  std::vector<int> allowed;  // empty: not slimmable

  json config() const {
    json a = {{"input_size", input_size},
              {"condition_size", condition_size},
              {"channels", channels},
              {"head", {{"out_channels", head_size}, {"kernel_size", head_kernel}, {"bias", true}}},
              {"kernel_size", kernel_size},
              {"dilations", std::vector<int>(static_cast<size_t>(layers), 1)},
              {"activation", "Tanh"}};
    if (bottleneck) a["bottleneck"] = bottleneck;
    if (head1x1) a["head1x1"] = {{"active", true}, {"out_channels", head1x1}, {"groups", head1x1_groups}};
    if (groups_input != 1) a["groups_input"] = groups_input;
    if (groups_input_mixin != 1) a["groups_input_mixin"] = groups_input_mixin;
    if (layer1x1_groups != 1) a["layer1x1"] = {{"active", true}, {"groups", layer1x1_groups}};
    if (film_groups) a["activation_post_film"] = {{"shift", false}, {"groups", film_groups}};
    if (!allowed.empty())
      a["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}};
    return a;
  }
  long weights() const {
    const long ch = channels, b = bottleneck ? bottleneck : channels, k = condition_size;
    long per_layer =
        b * (ch / groups_input) * kernel_size + b + b * (k / groups_input_mixin) + ch * (b / layer1x1_groups) + ch;
    if (head1x1) per_layer += head1x1 * (b / head1x1_groups) + head1x1;
    if (film_groups) per_layer += b * k / film_groups + b;
    const long head_in = head1x1 ? head1x1 : b;
    return ch * input_size + layers * per_layer + head_size * head_in * head_kernel + head_size;
  }
};

json wavenet_doc(const std::vector<ArraySpec>& arrays, int in_channels = 1) {
  json layers = json::array();
  long n = 1;
  for (const ArraySpec& a : arrays) {
    layers.push_back(a.config());
    n += a.weights();
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
  json w = json::array();
  for (long i = 0; i < n; ++i) w.push_back(dist(rng));
  return {{"version", "0.6.0"},
          {"architecture", "WaveNet"},
          {"config", {{"layers", layers}, {"head_scale", 1.0}, {"in_channels", in_channels}}},
          {"weights", w},
          {"sample_rate", 48000.0}};
}

// Runs a mono model over x in blocks.
std::vector<double> render(nam::DSP& model, const std::vector<double>& x, int block) {
  std::vector<double> y(x.size());
  for (size_t start = 0; start < x.size(); start += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min(x.size() - start, static_cast<size_t>(block)));
    double* ip = const_cast<double*>(x.data()) + start;
    double* op = y.data() + start;
    model.process(&ip, &op, n);
  }
  return y;
}

}  // namespace

// Every width of the two slimmable fixtures against the PyTorch network built from
// the sliced tensors: once chosen before the first Reset (activated at once), once
// after it (staged and swapped in by process).
TEST(SlimmableWavenet, WidthsMatchTorchReference) {
  const json expected = read_json("slim/expected.json");
  const std::vector<double> x = expected["input"].get<std::vector<double>>();
  for (const char* name : {"slim_wavenet_a", "slim_wavenet_b"}) {
    const json doc = read_json(std::string("slim/") + name + ".nam");
    for (const json& c : expected["models"][name]) {
      const double ratio = c["ratio"].get<double>();
      const auto want = c["warm"].get<std::vector<double>>();
      for (bool staged : {false, true}) {
        auto model = load(doc);
        SlimmableWavenet& s = slim(*model);
        if (!staged) s.set_slimming(ratio);
        model->Reset(48000.0, 64);
        if (staged) s.set_slimming(ratio);
        const std::vector<double> got = render(*model, x, 50);
        EXPECT_EQ(s.active_channels(), c["channels"].get<std::vector<int>>()) << name << " " << ratio;
        ASSERT_EQ(got.size(), want.size());
        double worst = 0.0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        if (std::getenv("TQ_SHOW_WORST")) std::printf("%s %g %d worst %g\n", name, ratio, int(staged), worst);
        EXPECT_LT(worst, 2e-5) << name << " ratio " << ratio << (staged ? " staged" : " direct");
      }
    }
  }
}

TEST(SlimmableWavenet, RatioChoosesWidths) {
  auto model = load(read_json("slim/slim_wavenet_a.nam"));
  SlimmableWavenet& s = slim(*model);
  EXPECT_EQ(s.breakpoints(), std::vector<double>({1.0 / 3, 1.0 / 2, 2.0 / 3}));
  // First array allows [2, 4, 8]. Ratios far out of range clamp in double
  // instead of overflowing an integer index.
  const struct {
    double ratio;
    int width;
  } cases[] = {{0.0, 2}, {0.33, 2}, {0.34, 4}, {0.5, 4},  {0.67, 8},
               {1.0, 8}, {2.0, 8},  {-0.5, 2}, {1e10, 8}, {-1e10, 2}};
  for (const auto& c : cases) EXPECT_EQ(s.channels_for(c.ratio)[0], c.width) << c.ratio;

  s.set_slimming(0.0);
  const std::vector<int> narrow = s.active_channels();
  EXPECT_EQ(narrow, std::vector<int>({2, 2}));
  s.set_slimming(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(s.active_channels(), narrow);
}

// A 3 x 2 matrix stored row by row (1..6), then its 3 biases (7, 8, 9).
TEST(SlimmableWavenet, SliceWeightsKeepsTheLeadingBlock) {
  const std::vector<float> list = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    int full_in, full_out, kept_in, kept_out;
    bool bias;
    std::vector<float> kept;
    long read;
  } cases[] = {
      {2, 3, 1, 2, true, {1, 3, 7, 8}, 9},
      {2, 3, 2, 3, false, {1, 2, 3, 4, 5, 6}, 6},
      {2, 3, 2, 1, true, {1, 2, 7}, 9},
      {2, 0, 2, 0, true, {}, 0},
  };
  for (const auto& c : cases) {
    nam::WeightCursor cursor(list);
    std::vector<float> out;
    SlimmableWavenet::slice_weights(cursor, c.full_in, c.full_out, c.kept_in, c.kept_out, c.bias, out);
    EXPECT_EQ(out, c.kept) << c.full_out << "x" << c.full_in << " -> " << c.kept_out << "x" << c.kept_in;
    EXPECT_EQ(cursor.position(), c.read);
  }
  // A list shorter than the matrix throws before anything is copied.
  const std::vector<float> short_list(list.begin(), list.end() - 1);
  nam::WeightCursor cursor(short_list);
  std::vector<float> out;
  EXPECT_THROW(SlimmableWavenet::slice_weights(cursor, 2, 3, 1, 1, true, out), std::runtime_error);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(cursor.position(), 0);
}

TEST(SlimmableWavenet, BreakpointsMergeEveryArray) {
  auto arrays = [](std::vector<int> first, std::vector<int> second) {
    const int width = second.empty() ? 2 : second.back();  // also the first array's head width
    ArraySpec a(1, 1, first.empty() ? 4 : first.back(), width), b(a.channels, 1, width, 1);
    a.allowed = std::move(first);
    b.allowed = std::move(second);
    return wavenet_doc({a, b});
  };
  const struct {
    std::vector<int> first, second;
    std::vector<double> breakpoints;
  } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, {0.25, 0.5, 0.75}},  // shared ratios once
      {{4}, {2}, {}},
      {{4}, {}, {}},
      {{2, 4}, {1, 2, 3, 4}, {0.25, 0.5, 0.75}},
  };
  for (const auto& c : cases) {
    auto model = load(arrays(c.first, c.second));
    EXPECT_EQ(slim(*model).breakpoints(), c.breakpoints);
  }
}

// With layer1x1 the kept bottleneck scales with the width, truncated, never 0.
TEST(SlimmableWavenet, KeptBottleneckFollowsTheWidth) {
  ArraySpec a(1, 1, 16, 1);
  a.bottleneck = 8;
  a.allowed = {1, 3, 12, 16};
  auto model = load(wavenet_doc({a}));
  const struct { int width, bottleneck; } cases[] = {{3, 1}, {12, 6}, {1, 1}, {16, 8}};
  for (const auto& c : cases) {
    auto sub = slim(*model).build_slim_model({c.width});
    EXPECT_EQ(sub->layer_arrays()[0].head_input_size(), c.bottleneck) << c.width;
  }
}

TEST(SlimmableWavenet, RejectsBadAllowedLists) {
  const json base = read_json("slim/slim_wavenet_a.nam");
  auto with = [&](const std::function<void(json&)>& edit) {
    json d = base;
    edit(d["config"]);
    return d;
  };
  auto allowed = [](json& c, json list) { c["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = list; };
  const struct {
    const char* name;
    json doc;
    std::string message;
  } cases[] = {
      {"repeated", with([&](json& c) {
         allowed(c, {4, 4, 8});
       }),
       "SlimmableWavenet: allowed_channels must be sorted ascending"},
      {"short of full", with([&](json& c) {
         allowed(c, {2, 4});
       }),
       "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
      {"zero width", with([&](json& c) {
         allowed(c, {0, 8});
       }),
       "SlimmableWavenet: allowed_channels entries must be >= 1"},
      // Widths convert like every size: 2^32 + 8 must not wrap to 8, 1e300 must
      // not meet an undefined conversion, and fractions truncate (4.2 and 4.7
      // are both 4).
      {"wrapping width", with([&](json& c) {
         allowed(c, {4, 4294967304LL});
       }),
       "SlimmableWavenet: allowed_channels is out of range"},
      {"fractional widths", with([&](json& c) { allowed(c, json::parse("[4.2, 4.7, 8]")); }),
       "SlimmableWavenet: allowed_channels must be sorted ascending"},
      {"huge width", with([&](json& c) { allowed(c, json::parse("[2, 1e300]")); }),
       "SlimmableWavenet: allowed_channels is out of range"},
      {"empty method", with([&](json& c) { c["layers"][0]["slimmable"]["method"] = ""; }),
       "SlimmableWavenet: unsupported slimmable method ''"},
      {"unknown method", with([&](json& c) { c["layers"][1]["slimmable"]["method"] = "slice_channels"; }),
       "SlimmableWavenet: unsupported slimmable method 'slice_channels'"},
      {"post-stack head", with([&](json& c) {
         c["layers"][1]["head"]["out_channels"] = 2;
         c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
       }),
       "SlimmableWavenet: post-stack head is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { load(c.doc); }), c.message) << c.name;

  // No "kwargs": every width from 1 up to the array's channels.
  auto plain = load(with([](json& c) { c["layers"][1]["slimmable"].erase("kwargs"); }));
  EXPECT_EQ(slim(*plain).allowed_channels()[1], std::vector<int>({1, 2, 3, 4}));
  // The last array is looked up only once there is one.
  EXPECT_EQ(error_of([] { SlimmableWavenet({}, {}, 1, false, json(), {}, 1.0f, 48000.0); }),
            "SlimmableWavenet: at least one layer array must have allowed_channels");
}

TEST(SlimmableWavenet, DispatchPicksSlimmableOnlyWithTheMethod) {
  const json base = read_json("slim/slim_wavenet_a.nam");
  json second_only = base;
  second_only["config"]["layers"][0].erase("slimmable");
  auto m = load(second_only);
  ASSERT_NE(dynamic_cast<SlimmableWavenet*>(m.get()), nullptr);
  EXPECT_TRUE(slim(*m).allowed_channels()[0].empty());
  EXPECT_EQ(slim(*m).channels_for(0.0), std::vector<int>({8, 2}));
  for (const json& marker : {json::object(), json(true), json(nullptr)}) {
    json d = base;
    for (json& layer : d["config"]["layers"]) layer["slimmable"] = marker;
    auto general = load(d);
    EXPECT_EQ(dynamic_cast<SlimmableWavenet*>(general.get()), nullptr) << marker.dump();
  }
}

// Widths that cannot be sliced load and play at full width; asking for them
// fails and leaves the model as it was.
TEST(SlimmableWavenet, UnsliceableWidthsFailAndChangeNothing) {
  ArraySpec head16{1, 1, 4, 1};
  head16.head_kernel = 16;
  head16.allowed = {2, 4};
  ArraySpec grouped{2, 2, 4, 1};
  grouped.film_groups = 2;
  grouped.allowed = {2, 4};
  // Two arrays with a head 1x1 each: the first's kept head width (the second's
  // width) no longer matches the second's head 1x1 width.
  ArraySpec first{1, 1, 4, 3};
  first.head1x1 = 2;
  first.allowed = {2, 4};
  ArraySpec second{4, 1, 3, 1};
  second.head1x1 = 3;
  second.allowed = {1, 3};
  // Grouped convolutions and 1x1s store their weights block by block.
  ArraySpec grouped_input{1, 1, 4, 1};
  grouped_input.groups_input = 2;
  grouped_input.allowed = {2, 4};
  ArraySpec grouped_mixin{2, 2, 4, 1};
  grouped_mixin.groups_input_mixin = 2;
  grouped_mixin.allowed = {2, 4};
  ArraySpec grouped_layer1x1{1, 1, 4, 1};
  grouped_layer1x1.layer1x1_groups = 2;
  grouped_layer1x1.allowed = {2, 4};
  ArraySpec grouped_head1x1{1, 1, 4, 1};
  grouped_head1x1.head1x1 = 2;
  grouped_head1x1.head1x1_groups = 2;
  grouped_head1x1.allowed = {2, 4};
  // Every check fails at once: they run in a fixed order.
  ArraySpec everything = grouped_head1x1;
  everything.layer1x1_groups = 2;
  everything.groups_input = 2;
  ArraySpec no_head_kernel = everything;
  everything.head_kernel = 16;
  const struct {
    const char* name;
    json doc;
    std::string message;
  } cases[] = {
      {"head kernel", wavenet_doc({head16}),
       "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
       "implemented)"},
      {"grouped FiLM", wavenet_doc({grouped}, 2), "SlimmableWavenet: FiLM groups > 1 not supported"},
      {"head widths", wavenet_doc({first, second}),
       "SlimmableWavenet: layer array 1 sums a head of 3 channels but layer array 0 gives 1"},
      {"grouped input", wavenet_doc({grouped_input}), "SlimmableWavenet: groups_input > 1 not supported"},
      {"grouped mixin", wavenet_doc({grouped_mixin}, 2), "SlimmableWavenet: groups_input_mixin > 1 not supported"},
      {"grouped layer1x1", wavenet_doc({grouped_layer1x1}), "SlimmableWavenet: layer1x1 groups > 1 not supported"},
      {"grouped head1x1", wavenet_doc({grouped_head1x1}), "SlimmableWavenet: head1x1 groups > 1 not supported"},
      {"head kernel first", wavenet_doc({everything}),
       "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
       "implemented)"},
      {"groups_input next", wavenet_doc({no_head_kernel}), "SlimmableWavenet: groups_input > 1 not supported"},
  };
  for (const auto& c : cases) {
    auto model = load(c.doc);
    SlimmableWavenet& s = slim(*model);
    const std::vector<int> full = s.active_channels();
    const nam::DSP* before = s.active_model();
    EXPECT_EQ(error_of([&] { s.set_slimming(0.0); }), c.message) << c.name;
    EXPECT_EQ(s.active_channels(), full) << c.name;
    EXPECT_EQ(s.active_model(), before) << c.name;
    model->Reset(48000.0, 32);
    EXPECT_EQ(error_of([&] { s.set_slimming(0.0); }), c.message) << c.name;
    EXPECT_EQ(s.staged_model(), nullptr) << c.name;
  }
}

TEST(SlimmableWavenet, StagingAfterReset) {
  auto model = load(read_json("slim/slim_wavenet_a.nam"));
  SlimmableWavenet& s = slim(*model);
  model->set_prewarm_on_reset(false);
  model->Reset(44100.0, 512);
  s.set_slimming(0.0);
  const nam::DSP* staged = s.staged_model();
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->expected_sample_rate(), 44100.0);
  EXPECT_EQ(staged->external_sample_rate(), 44100.0);
  EXPECT_EQ(staged->max_buffer_size(), 512);
  s.set_slimming(0.1);  // same widths: not rebuilt
  EXPECT_EQ(s.staged_model(), staged);
  s.set_slimming(1.0);  // the active widths: the waiting model is dropped
  EXPECT_EQ(s.staged_model(), nullptr);
  std::vector<double> x(16, 0.1);
  render(*model, x, 16);
  EXPECT_EQ(s.active_channels(), std::vector<int>({8, 4}));
  s.set_slimming(0.0);
  render(*model, x, 16);
  EXPECT_EQ(s.active_channels(), std::vector<int>({2, 2}));
  EXPECT_EQ(s.staged_model(), nullptr);
}

// A sub-model built after Reset(r, 0) is reset too: "a reset happened" is a flag,
// not a positive size.
TEST(SlimmableWavenet, ResetWithZeroSizeStillPreparesNewWidths) {
  auto model = load(read_json("slim/slim_wavenet_a.nam"));
  SlimmableWavenet& s = slim(*model);
  model->set_prewarm_on_reset(false);
  model->Reset(96000.0, 0);
  s.set_slimming(0.0);
  ASSERT_NE(s.staged_model(), nullptr);
  EXPECT_TRUE(s.staged_model()->has_external_sample_rate());
  EXPECT_EQ(s.staged_model()->external_sample_rate(), 96000.0);
}

// Sizes and prewarm lengths reach the sub-model, so that the model works as a
// condition model or inside a Sequential chain.
TEST(SlimmableWavenet, ForwardsSizeAndPrewarmLength) {
  auto model = load(read_json("slim/slim_wavenet_a.nam"));
  SlimmableWavenet& s = slim(*model);
  model->set_max_buffer_size(40);
  EXPECT_EQ(s.active_model()->max_buffer_size(), 40);
  s.set_slimming(0.0);  // built before any Reset: sized all the same
  EXPECT_EQ(s.active_model()->max_buffer_size(), 40);
  EXPECT_GT(model->prewarm_samples(), 1);
  EXPECT_EQ(model->prewarm_samples(), const_cast<nam::DSP*>(s.active_model())->prewarm_samples());
}

// The audio thread processes many blocks while the control thread changes the
// width several times: the swaps happen inside process and the audio thread makes
// no heap operation (under RealtimeSanitizer: no allocation, free or lock at all).
TEST(SlimmableWavenet, SwapAcrossBlocksIsRealtimeSafe) {
  auto model = load(read_json("slim/slim_wavenet_a.nam"));
  SlimmableWavenet& s = slim(*model);
  model->Reset(48000.0, 32);
  std::atomic<long> blocks{0};
  std::atomic<bool> done{false};
  long heap_ops = -1;
  std::thread audio([&] {
    std::vector<double> in(32), out(32);
    for (int i = 0; i < 32; ++i) in[static_cast<size_t>(i)] = 0.3 * std::sin(0.2 * i);
    double* ip = in.data();
    double* op = out.data();
    tq::test::RealtimeScope scope;
    while (!done.load(std::memory_order_acquire)) {
      model->process(&ip, &op, 32);
      blocks.fetch_add(1, std::memory_order_release);
    }
    heap_ops = scope.heap_operations();
  });
  auto wait_blocks = [&](long n) {
    while (blocks.load(std::memory_order_acquire) < n) std::this_thread::yield();
  };
  wait_blocks(10);
  for (double ratio : {0.0, 1.0, 0.34, 0.5, 0.0, 1.0}) {
    s.set_slimming(ratio);
    // Wait until the audio thread has taken it.
    while (s.staged_model() != nullptr) std::this_thread::yield();
    EXPECT_EQ(s.active_channels(), s.channels_for(ratio));
    wait_blocks(blocks.load() + 10);
  }
  done.store(true, std::memory_order_release);
  audio.join();
  s.collect_retired();
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap_ops, 0);
  }
}

// Width changes back to back, without waiting for the audio thread to take each
// one, while it swaps on every one-frame block: the control side's view must never
// point at a sub-model it has already freed, and the last request wins.
TEST(SlimmableWavenet, SwitchStormKeepsTheControlViewValid) {
  auto model = load(read_json("slim/slim_wavenet_a.nam"));
  SlimmableWavenet& s = slim(*model);
  model->set_prewarm_on_reset(false);
  model->Reset(48000.0, 4);
  const std::vector<std::vector<int>> valid = {{2, 2}, {4, 2}, {4, 4}, {8, 4}};
  std::atomic<bool> done{false};
  long heap_ops = -1;
  std::thread audio([&] {
    double in = 0.2, out = 0.0;
    double* ip = &in;
    double* op = &out;
    tq::test::RealtimeScope scope;
    while (!done.load(std::memory_order_acquire)) model->process(&ip, &op, 1);
    heap_ops = scope.heap_operations();
  });
  const double ratios[] = {0.0, 1.0, 0.34, 0.5, 0.0, 0.5};
  int bad = 0;
  for (int i = 0; i < 3000; ++i) {
    s.set_slimming(ratios[i % 6]);
    if (std::find(valid.begin(), valid.end(), s.active_channels()) == valid.end()) ++bad;
  }
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_EQ(bad, 0);
  double in = 0.2, out = 0.0;
  double* ip = &in;
  double* op = &out;
  model->process(&ip, &op, 1);
  EXPECT_EQ(s.active_channels(), s.channels_for(ratios[2999 % 6]));
  EXPECT_EQ(s.staged_model(), nullptr);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap_ops, 0);
  }
}

// With a width staged, a prewarm's captures describe the model that plays next.
TEST(SlimmableWavenet, PrewarmCapturesDescribeTheStagedWidth) {
  const json doc = read_json("slim/slim_wavenet_a.nam");
  auto captured = [&](bool stage_after_reset, bool narrow) {
    auto model = load(doc);
    model->set_prewarm_on_reset(false);
    if (narrow && !stage_after_reset) slim(*model).set_slimming(0.0);
    model->Reset(48000.0, 64);
    if (narrow && stage_after_reset) slim(*model).set_slimming(0.0);
    const double seed = 0.25;
    double out = 0.0;
    model->prewarm_with_buffers(&seed, &out);
    return out;
  };
  const double staged = captured(true, true);
  EXPECT_NEAR(staged, captured(false, true), 1e-7);
  EXPECT_GT(std::abs(staged - captured(false, false)), 1e-4);
}
