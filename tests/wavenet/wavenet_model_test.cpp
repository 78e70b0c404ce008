// The WaveNet runtime: FiLM, layer, layer array, head and model, their checks,
// weight order, receptive field, both prewarm paths, the condition model, and
// that process never touches the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/weight_cursor.h"
#include "tests/support/realtime_scope.h"
#include "wavenet/film.h"
#include "wavenet/layer_array.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_head.h"
#include "wavenet/wavenet_layer.h"

namespace {

using nlohmann::json;
using nam::wavenet::GatingMode;
using nam::wavenet::LayerParams;
using nam::wavenet::WaveNet;

// Fills in a valid layer array with kernel size 3 and Tanh, then applies extra as a JSON merge
// patch. A null in the patch removes a key, nested objects merge, and lists such as gating_mode
// are replaced whole.
json array_json(int input, int channels, int head, json dilations, json extra = json::object()) {
  json a = {{"input_size", input},    {"condition_size", 1},  {"channels", channels}, {"kernel_size", 3},
            {"dilations", dilations}, {"activation", "Tanh"}, {"head_size", head},    {"head_bias", true}};
  a.merge_patch(extra);
  return a;
}

// The head_scale of 0.5 is a filler: the model takes its scale from the last weight. Extra is how
// a test adds a top-level key such as head.
json config_of(std::vector<json> arrays, json extra = json::object()) {
  json c = {{"layers", arrays}, {"head_scale", 0.5}};
  c.merge_patch(extra);
  return c;
}

// Number of weights a config reads (head scale included), counted by the parts
// themselves on a list that is long enough.
size_t weight_count(const nam::wavenet::WaveNetConfig& c) {
  // The 1048576 zeros are far more than a test config reads, so the cursor cannot run out while
  // counting.
  const std::vector<float> plenty(1 << 20, 0.0f);
  nam::WeightCursor cursor(plenty);
  // The temporary array exists only to advance the cursor by the number of weights it reads. A
  // widening of the layers is therefore followed without a formula here.
  for (const auto& p : c.layer_arrays) nam::wavenet::LayerArray(p).set_weights(cursor);
  if (c.head) nam::wavenet::Head(*c.head).set_weights(cursor);
  // The added one is the head scale, which belongs to the model and not to a part. Weights of a
  // condition model are not counted, as it is built with its own list.
  return static_cast<size_t>(cursor.position()) + 1;
}

// The generator is seeded on every call, so the same length and seed give the same weights. Tests
// rely on this to build two identical models.
std::vector<float> random_weights(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  std::vector<float> w(n);
  for (float& v : w) v = normal(rng);
  return w;
}

// With the default seed, two calls on the same config give models with equal weights but separate
// state.
std::unique_ptr<nam::DSP> build(const json& config, unsigned seed = 7) {
  auto c = nam::wavenet::parse_wavenet_config(config, 48000.0);
  return c.create(random_weights(weight_count(c), seed), 48000.0);
}

// Continues from the state the model is in and resets nothing, so callers prepare it first. The
// block must be positive and no larger than the size given to Reset. The last block takes the
// remainder: 50 samples in blocks of 16 run as 16, 16, 16 and 2. Only one input and one output
// channel are passed.
std::vector<double> run(nam::DSP& model, const std::vector<double>& input, int block) {
  std::vector<double> out(input.size());
  for (size_t start = 0; start < input.size(); start += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min(input.size() - start, static_cast<size_t>(block)));
    // process takes pointers to mutable samples, so the const has to be cast away for the input.
    double* in = const_cast<double*>(input.data()) + start;
    double* o = out.data() + start;
    model.process(&in, &o, n);
  }
  return out;
}

// A slow and a fast wave, never above 0.6 in size and identical on every call, so that runs can be
// compared sample by sample.
std::vector<double> signal(size_t n) {
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = 0.5 * std::sin(0.037 * static_cast<double>(i)) + 0.1 * std::cos(0.9 * i);
  return x;
}

// Returns the text of the exception instead of asserting, so a case that fails to throw shows up
// as "no exception" against the expected message. Only types derived from std::exception are
// caught.
template <typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// ---------------------------------------------------------------- FiLM

TEST(FiLM, ScaleAndShiftFromTheCondition) {
  struct Case {
    bool shift;
    std::vector<float> weights;  // projection weights, then biases
    float expected_offset, expected_scale;
  };
  // With two target rows and one condition row, scale alone reads 2 weights and 2 biases. A shift
  // doubles the projection to 4 rows, so 4 weights and 4 biases, with the scale rows ahead of the
  // shift rows.
  const std::vector<Case> cases = {
      {false, {0, 0, 1, 1}, 0.0f, 1.0f},                   // zero weights, unit biases: identity
      {true, {0, 0, 0, 0, 1, 1, 0.5f, 0.5f}, 0.5f, 1.0f},  // S + 0.5
  };
  for (const Case& c : cases) {
    nam::wavenet::FiLM film(1, 2, c.shift, 1);
    nam::WeightCursor cursor(c.weights);
    film.set_weights(cursor);
    // The list holds exactly what the shape needs, so this fails if the FiLM reads too few
    // weights.
    EXPECT_TRUE(cursor.at_end());
    film.set_max_buffer_size(3);
    Eigen::MatrixXf s(2, 3), cond(1, 3);
    // Eigen fills by rows here: the first row is 1, -2, 3 and the second 0.25, 4, -1.
    s << 1, -2, 3, 0.25, 4, -1;
    cond << 0.7f, -0.3f, 2.0f;
    film.apply(s, cond, 3);
    for (int r = 0; r < 2; ++r)
      for (int t = 0; t < 3; ++t)
        EXPECT_FLOAT_EQ(film.get_output()(r, t), s(r, t) * c.expected_scale + c.expected_offset);
  }
}

TEST(FiLM, GroupedProjectionTakesScalesAndShiftsFromTheirOwnConditionRow) {
  nam::wavenet::FiLM film(2, 4, true, 2);  // 2 -> 8, two diagonal blocks
  // Each of the 8 output rows sees only the one condition row of its group, hence 8 weights and
  // not 16. The 8 biases after them stay zero.
  std::vector<float> w(8 * 1 + 8);
  for (int i = 0; i < 8; ++i) w[i] = 1.0f;  // each output row reads one condition row
  nam::WeightCursor cursor(w);
  film.set_weights(cursor);
  EXPECT_TRUE(cursor.at_end());
  film.set_max_buffer_size(1);
  Eigen::MatrixXf s = Eigen::MatrixXf::Constant(4, 1, 2.0f), cond(2, 1);
  cond << 3.0f, 5.0f;
  film.apply(s, cond, 1);
  // Rows 0 to 3 of the projection are the scales and read condition 3, rows 4 to 7 are the shifts
  // and read condition 5, so each target row becomes 2 * 3 + 5 = 11.
  for (int r = 0; r < 4; ++r) EXPECT_FLOAT_EQ(film.get_output()(r, 0), 2.0f * 3.0f + 5.0f);
  // Three condition rows cannot be split into two groups.
  EXPECT_THROW(nam::wavenet::FiLM(3, 4, true, 2), std::runtime_error);
  // Scales and shifts of a width near the 32-bit limit are refused, not wrapped.
  EXPECT_EQ(error_of([] { nam::wavenet::FiLM(1, 1 << 30, true, 1); }), "FiLM: target width (1073741824) is too large");
}

TEST(FiLM, InPlaceOnTheFirstRowsLeavesTheOthers) {
  nam::wavenet::FiLM film(1, 8, false, 1);
  std::vector<float> w(8, 0.0f);
  // resize keeps the 8 zero weights and fills only the new entries, the 8 biases, with 2. The
  // scale is then 2 whatever the condition holds.
  w.resize(16, 2.0f);  // scale 2
  nam::WeightCursor cursor(w);
  film.set_weights(cursor);
  film.set_max_buffer_size(4);
  Eigen::MatrixXf m = Eigen::MatrixXf::Constant(16, 4, 1.0f), cond = Eigen::MatrixXf::Ones(1, 4);
  // The Ref is a view of the upper half, so the result lands in m itself. The lower 8 rows share
  // its columns in memory and would show a write that ignored the row limit.
  Eigen::Ref<Eigen::MatrixXf> top = m.topRows(8);
  film.apply_in_place(top, cond, 4);
  EXPECT_TRUE((m.topRows(8).array() == 2.0f).all());
  EXPECT_TRUE((m.bottomRows(8).array() == 1.0f).all());
}

// ---------------------------------------------------------------- Layer

LayerParams layer_params(int channels, int bottleneck, GatingMode mode = GatingMode::none) {
  LayerParams p;
  p.channels = channels;
  p.bottleneck = bottleneck;
  p.kernel_size = 3;
  p.dilation = 2;
  p.gating_mode = mode;
  // Set even while the head 1x1 is off, so a test only has to flip its active flag to get a head
  // output as wide as the layer.
  p.head1x1.out_channels = channels;
  if (mode != GatingMode::none) p.secondary_activation.type = nam::activations::ActivationType::Sigmoid;
  return p;
}

TEST(WaveNetLayer, ConstructionChecks) {
  struct Case {
    const char* name;
    std::function<void(LayerParams&)> patch;
    std::string message;
  };
  // Each patch starts from a layer of 16 channels and bottleneck 8 that constructs without error,
  // so the message comes from what the patch changed.
  const std::vector<Case> cases = {
      {"bottleneck without layer1x1", [](LayerParams& p) { p.layer1x1.active = false; },
       "When layer1x1.active is false, bottleneck (8) must equal channels (16)"},
      {"layer1x1 FiLM without layer1x1",
       [](LayerParams& p) {
         p.layer1x1.active = false;
         // The bottleneck is raised to 16 so that the width check passes and the FiLM check behind
         // it is reached.
         p.bottleneck = 16;
         p.layer1x1_post_film.active = true;
       },
       "layer1x1_post_film cannot be active when layer1x1 is not active"},
      {"head1x1 FiLM without head1x1", [](LayerParams& p) { p.head1x1_post_film.active = true; },
       "Do not use post-head 1x1 FiLM if there is no head 1x1"},
      {"head1x1 FiLM checked after the layer1x1 checks",
       [](LayerParams& p) {
         // Two checks fail at once here. The bottleneck message must win, which fixes the order in
         // which the constructor tests its parameters.
         p.layer1x1.active = false;
         p.head1x1_post_film.active = true;
       },
       "When layer1x1.active is false, bottleneck (8) must equal channels (16)"},
      {"gated bottleneck 0",
       [](LayerParams& p) {
         p.bottleneck = 0;
         p.gating_mode = GatingMode::gated;
       },
       "GatingActivation: number of input channels must be positive"},
      {"groups that do not divide", [](LayerParams& p) { p.groups_input = 3; },
       "in_channels (16) must be divisible by numGroups (3)"},
      {"gated bottleneck whose double does not fit 32 bits",
       [](LayerParams& p) {
         // Gating needs twice the bottleneck, and twice 2^30 is 2^31, one more than the largest
         // 32-bit int.
         p.bottleneck = 1 << 30;
         p.gating_mode = GatingMode::gated;
       },
       "WaveNet layer: bottleneck (1073741824) is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerParams p = layer_params(16, 8);
    c.patch(p);
    EXPECT_EQ(error_of([&] { nam::wavenet::Layer l(p); }), c.message);
  }
}

TEST(WaveNetLayer, WeightCountOfThePlainLayer) {
  LayerParams p = layer_params(16, 16);
  nam::wavenet::Layer layer(p);
  const std::vector<float> w(2000, 0.0f);
  nam::WeightCursor cursor(w);
  layer.set_weights(cursor);
  // In order: the kernel-3 convolution with 768 weights and 16 biases, the condition projection
  // with 16 weights and no bias, and the layer 1x1 with 256 weights and 16 biases.
  EXPECT_EQ(cursor.position(), 3 * 16 * 16 + 16 + 16 + 16 * 16 + 16);  // 1072
}

// With no layer 1x1 there is nothing to add to the input, so the residual must match it bit for
// bit, without any tolerance.
TEST(WaveNetLayer, WithoutLayer1x1TheResidualIsTheInputAndTheHeadGetsZ) {
  LayerParams p = layer_params(4, 4);
  p.layer1x1.active = false;
  nam::wavenet::Layer layer(p);
  const std::vector<float> w = random_weights(200, 3);
  nam::WeightCursor cursor(w);
  layer.set_weights(cursor);
  layer.set_max_buffer_size(8);
  Eigen::MatrixXf x = Eigen::MatrixXf::Random(4, 8), cond = Eigen::MatrixXf::Random(1, 8);
  layer.process(x, cond, 8);
  EXPECT_TRUE(layer.z_is_head_output());
  EXPECT_EQ(layer.get_output_next_layer().leftCols(8), x);
  // Addresses are compared, not values: the head output must be z itself and not a copy of it.
  EXPECT_EQ(&layer.get_head_output(), &layer.z());
  EXPECT_TRUE((layer.z().array().abs() <= 1.0f).all());  // tanh output
}

TEST(WaveNetLayer, GatedHeadOutputIsTheFirstBottleneckRows) {
  nam::wavenet::Layer layer(layer_params(16, 8, GatingMode::gated));
  const std::vector<float> w = random_weights(5000, 4);
  nam::WeightCursor cursor(w);
  layer.set_weights(cursor);
  layer.set_max_buffer_size(5);
  Eigen::MatrixXf x = Eigen::MatrixXf::Random(16, 5), cond = Eigen::MatrixXf::Random(1, 5);
  layer.process(x, cond, 5);
  // A gated layer of bottleneck 8 computes 16 rows, one half for the signal and one for the gate.
  // Only the upper 8 rows go to the head, so z as a whole cannot serve as the head output.
  EXPECT_EQ(layer.z().rows(), 16);
  EXPECT_FALSE(layer.z_is_head_output());
  ASSERT_EQ(layer.get_head_output().rows(), 8);
  EXPECT_EQ(layer.get_head_output().leftCols(5), layer.z().topRows(8).leftCols(5));
}

// The head sum is added in the residual kernel when it can be: every layout
// must add exactly the head output, frame counts with and without a partial
// group of frames, and leave the residual as it is without the head sum.
TEST(WaveNetLayer, HeadSumGetsExactlyTheHeadOutput) {
  struct Case {
    const char* what;
    int channels, bottleneck;
    GatingMode mode;
    bool head1x1, layer1x1;
  };
  const Case cases[] = {
      {"plain 16", 16, 16, GatingMode::none, false, true},   {"plain 8", 8, 8, GatingMode::none, false, true},
      {"bottleneck 6", 8, 6, GatingMode::none, false, true}, {"gated 16", 16, 16, GatingMode::gated, false, true},
      {"head 1x1", 8, 8, GatingMode::none, true, true},      {"no layer 1x1", 8, 8, GatingMode::none, false, false}};
  for (const Case& c : cases) {
    // 13 frames leave a remainder in groups of 4 or 8, while 16 frames divide evenly into both.
    for (int n : {13, 16}) {
      LayerParams p = layer_params(c.channels, c.bottleneck, c.mode);
      p.head1x1.active = c.head1x1;
      p.layer1x1.active = c.layer1x1;
      // Two layers with equal weights are used because process changes a layer's history. Running
      // one layer twice would compare different states.
      nam::wavenet::Layer with_sum(p), without(p);
      const std::vector<float> w = random_weights(5000, 5);
      nam::WeightCursor c1(w), c2(w);
      with_sum.set_weights(c1);
      without.set_weights(c2);
      with_sum.set_max_buffer_size(n);
      without.set_max_buffer_size(n);
      Eigen::MatrixXf x = Eigen::MatrixXf::Random(c.channels, n), cond = Eigen::MatrixXf::Random(1, n);
      // The sum starts from random values, so a kernel that overwrites it instead of adding to it
      // fails.
      const Eigen::MatrixXf start = Eigen::MatrixXf::Random(with_sum.head_output_size(), n);
      Eigen::MatrixXf sum = start;
      with_sum.process(x, cond, n, &sum);
      without.process(x, cond, n);
      const Eigen::MatrixXf want = start + without.get_head_output().leftCols(n);
      // Exact equality holds only if the kernel adds the same float values once per element, as
      // the plain sum above does.
      EXPECT_EQ(sum, want) << c.what << ", " << n << " frames";
      EXPECT_EQ(with_sum.get_output_next_layer().leftCols(n), without.get_output_next_layer().leftCols(n)) << c.what;
    }
  }
}

// ---------------------------------------------------------------- Array and head

TEST(WaveNetLayerArray, ReceptiveFieldAndHeadWidth) {
  // The head object takes the place of head_size and head_bias, so both are removed with null. Its
  // kernel of 2 and dilation of 4 make the head convolution look back as well.
  json a = array_json(1, 16, 2, {1, 2},
                      {{"head", {{"out_channels", 2}, {"kernel_size", 2}, {"bias", true}, {"head_dilation", 4}}},
                       {"head_size", nullptr},
                       {"head_bias", nullptr},
                       {"head1x1", {{"active", true}, {"out_channels", 4}, {"groups", 1}}}});
  const auto c = nam::wavenet::parse_wavenet_config(config_of({a}), 48000.0);
  nam::wavenet::LayerArray array(c.layer_arrays[0]);
  // A convolution looks back (kernel - 1) * dilation frames: 2 * 1 and 2 * 2 for the layers, 1 * 4
  // for the head, 10 in all. The current frame is not counted.
  EXPECT_EQ(array.receptive_field(), 2 + 4 + 4);
  // The active head 1x1 sets the width at 4. Without it the head would receive the 16 bottleneck
  // rows.
  EXPECT_EQ(array.head_input_size(), 4);
  EXPECT_EQ(array.head_rechannel().get_in_channels(), 4);
}

TEST(WaveNetHead, ShapeChecksAndWeights) {
  nam::wavenet::HeadConfig h;
  h.in_channels = 8;
  h.channels = 4;
  h.out_channels = 1;
  h.kernel_sizes = {3, 1};
  nam::wavenet::Head head(h);
  // Kernel sizes 3 and 1 look back 2 and 0 frames.
  EXPECT_EQ(head.receptive_field(), 2);
  const std::vector<float> w(1000, 0.0f);
  nam::WeightCursor cursor(w);
  head.set_weights(cursor);
  // The first convolution goes from 8 to 4 channels with 96 weights and 4 biases, the last from 4
  // to 1 with 4 weights and 1 bias: 105 in total.
  EXPECT_EQ(cursor.position(), 3 * 4 * 8 + 4 + 1 * 4 + 1);

  // The first entry is valid, so the check has to look beyond it to find the zero.
  h.kernel_sizes = {2, 0};
  EXPECT_EQ(error_of([&] { nam::wavenet::Head x(h); }), "WaveNet Head: kernel_sizes entries must be >= 1");
  h.kernel_sizes = {};
  EXPECT_EQ(error_of([&] { nam::wavenet::Head x(h); }), "WaveNet Head: kernel_sizes must be non-empty");
}

// ---------------------------------------------------------------- Model

TEST(WaveNet, ConstructionChecks) {
  // One array with 4 channels and head size 4, valid by itself. Most cases pair it with something
  // that does not fit.
  const json one = array_json(1, 4, 4, {1});
  const auto params = [](const json& config) { return nam::wavenet::parse_wavenet_config(config, 48000.0); };
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string message;
  };
  // The cases that call the constructor directly pass an empty weight list and still expect their
  // own message, so those checks must run before weights are read.
  const std::vector<Case> cases = {
      {"no arrays", [] { WaveNet(1, {}, false, std::nullopt, {}, nullptr, 1.0f, 48000.0); },
       "WaveNet requires at least one layer array"},
      {"head in_channels",
       [&] {
         nam::wavenet::HeadConfig h;
         h.in_channels = 8;
         h.channels = 2;
         h.out_channels = 1;
         h.kernel_sizes = {1};
         WaveNet(1, params(config_of({one})).layer_arrays, true, h, {}, nullptr, 1.0f, 48000.0);
       },
       "WaveNet head in_channels (8) must match last layer array head_size (4)"},
      {"with_head without head",
       [&] { WaveNet(1, params(config_of({one})).layer_arrays, true, std::nullopt, {}, nullptr, 1.0f, 48000.0); },
       "WaveNet: with_head is true but head configuration is missing"},
      {"head without with_head",
       [&] {
         nam::wavenet::HeadConfig h;
         h.in_channels = 4;
         h.out_channels = 1;
         h.kernel_sizes = {1};
         WaveNet(1, params(config_of({one})).layer_arrays, false, h, {}, nullptr, 1.0f, 48000.0);
       },
       "WaveNet: head configuration provided but with_head is false"},
      {"channels against the previous head size",
       [&] {
         // The head sum of the first array is 8 wide but the second array has 16 channels. Its
         // input size of 4 matches, which leaves this as the only conflict.
         build(config_of({array_json(1, 4, 8, {1}), array_json(4, 16, 1, {1})}));
       },
       "channels of layer 1 (16) doesn't match head_size of preceding layer (8!\n"},
      {"condition model input width",
       [&] {
         // A plain base DSP is enough as a condition model, because only its channel counts matter
         // to the check.
         WaveNet(1, params(config_of({one})).layer_arrays, false, std::nullopt, {},
                 std::make_unique<nam::DSP>(2, 1, 48000.0), 1.0f, 48000.0);
       },
       "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n"},
      {"condition model output width against condition_size",
       [&] {
         WaveNet(1, params(config_of({one})).layer_arrays, false, std::nullopt, {},
                 std::make_unique<nam::DSP>(1, 3, 48000.0), 1.0f, 48000.0);
       },
       "condition_size of layer 0 (1) doesn't match output channels of condition DSP (3!\n"},
      {"short weight list", [&] { params(config_of({one})).create(std::vector<float>(5), 48000.0); },
       "Weight mismatch: provided 5 weights, but the model expects more."},
      // Widths handed from one stage to the next must match, or the copies
      // between them run past a matrix.
      {"first input_size", [&] { build(config_of({array_json(2, 4, 4, {1})})); },
       "WaveNet: input_size of layer 0 (2) doesn't match input channels of WaveNet (1)"},
      {"later input_size",
       [&] {
         // The second array has 8 channels to fit the head size of 8, so only its input size of 6
         // disagrees with the 4 channels before it.
         build(config_of({array_json(1, 4, 8, {1}), array_json(6, 8, 1, {1})}));
       },
       "WaveNet: input_size of layer 1 (6) doesn't match channels of preceding layer (4)"},
      {"condition_size without a condition model",
       [&] {
         build(config_of({array_json(1, 4, 4, {1}, {{"condition_size", 2}})}));
       },
       "WaveNet: condition_size of layer 0 (2) doesn't match input channels of WaveNet (1) and there is no "
       "condition DSP"},
      {"head-sum width",
       [&] {
         // Input size and channels both fit the first array. The head 1x1 narrows the head input
         // to 3 rows, which cannot take the 8-row sum handed on.
         build(config_of(
             {array_json(1, 4, 8, {1}),
              array_json(4, 8, 1, {1}, {{"head1x1", {{"active", true}, {"out_channels", 3}, {"groups", 1}}}})}));
       },
       "WaveNet: head input size of layer 1 (3) doesn't match head_size of preceding layer (8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.build), c.message);
  }
}

TEST(WaveNet, WeightListLengthAndHeadScale) {
  const json config = config_of({array_json(1, 4, 1, {1, 2})});
  auto c = nam::wavenet::parse_wavenet_config(config, 48000.0);
  const size_t n = weight_count(c);
  std::vector<float> w = random_weights(n, 11);
  EXPECT_EQ(
      error_of([&] {
        nam::wavenet::parse_wavenet_config(config, 48000.0).create(std::vector<float>(w.begin(), w.end() - 1), 48000.0);
      }),
      "Weight mismatch: provided " + std::to_string(n - 1) + " weights, but the model expects more.");
  // One weight too many is an error too, since a list that is not used up points to a model of
  // another shape.
  std::vector<float> longer = w;
  longer.push_back(1.0f);
  EXPECT_EQ(
      error_of([&] { nam::wavenet::parse_wavenet_config(config, 48000.0).create(longer, 48000.0); }),
      "Weight mismatch: assigned " + std::to_string(n) + " weights, but " + std::to_string(n + 1) + " were provided.");

  // The last weight is the head scale; the config's head_scale has no effect.
  w.back() = 0.25f;
  auto a = c.create(w, 48000.0);
  // Only head_scale differs between the two configs, 9 against 0.5, so equal output proves that
  // the value is ignored.
  json other = config;
  other["head_scale"] = 9.0;
  auto b = nam::wavenet::parse_wavenet_config(other, 48000.0).create(w, 48000.0);
  EXPECT_FLOAT_EQ(static_cast<WaveNet&>(*a).head_scale(), 0.25f);
  // Prewarm is turned off before Reset, as the flag is meant to act there. Both models then start
  // from the same reset state.
  a->set_prewarm_on_reset(false);
  b->set_prewarm_on_reset(false);
  a->Reset(48000.0, 16);
  b->Reset(48000.0, 16);
  EXPECT_EQ(run(*a, signal(50), 16), run(*b, signal(50), 16));
}

TEST(WaveNet, ReceptiveFieldAndPrewarmLength) {
  json a = array_json(1, 4, 2, {1, 2});
  auto plain = build(config_of({a}));
  // Kernel 3 with dilations 1 and 2 looks back 2 + 4 = 6 frames. Prewarm needs one more, so that
  // the last frame it computes sees nothing but the seed input.
  EXPECT_EQ(static_cast<WaveNet&>(*plain).receptive_field(), 6);
  EXPECT_EQ(plain->prewarm_samples(), 7);
  auto headed = build(config_of(
      {a}, {{"head", {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}}}}));
  // The head adds the 2 frames of its kernel of size 3 to the 6 of the array.
  EXPECT_EQ(static_cast<WaveNet&>(*headed).receptive_field(), 8);
  EXPECT_EQ(headed->prewarm_samples(), 9);
  EXPECT_EQ(headed->out_channels(), 1);
  EXPECT_TRUE(headed->prewarm_is_exact());
}

// Combines gated and blended layers, a FiLM after the activation, a grouped head 1x1, two arrays
// and a head in one model. It looks back 6 + 10 + 2 = 18 frames, from dilations 1 and 2, then 4
// and 1, then the two head kernels of size 2.
json film_and_gated_config() {
  return config_of(
      {array_json(1, 6, 4, {1, 2},
                  {{"gating_mode", {"gated", "blended"}}, {"bottleneck", 3}, {"activation_post_film", json::object()}}),
       array_json(6, 4, 1, {4, 1}, {{"head1x1", {{"active", true}, {"out_channels", 4}, {"groups", 2}}}})},
      {{"head", {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {2, 2}}, {"activation", "Tanh"}}}});
}

TEST(WaveNet, RepeatedPrewarmRestoresTheSteadyState) {
  // The first config has no head, gating or FiLM. The second holds state in more places, and each
  // of them has to be restored.
  for (const json& config : {config_of({array_json(1, 4, 1, {1, 2, 4})}), film_and_gated_config()}) {
    auto model = build(config);
    model->set_prewarm_on_reset(false);
    model->Reset(48000.0, 32);
    const std::vector<double> x = signal(200);
    double first = 0.0, second = 0.0;
    model->prewarm_with_buffers(nullptr, &first);
    // This run also moves the state away from the prewarmed one, so the next prewarm has something
    // to undo.
    const std::vector<double> after_full = run(*model, x, 32);
    model->prewarm_with_buffers(nullptr, &second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(run(*model, x, 32), after_full);

    // New seeds run a full prewarm; the same seeds again restore it.
    const double s1 = 0.5, s2 = 0.25;
    // Seeds differ from the previous call, so the stored state must not be reused. The check is
    // repeated with s2 after s1 to catch a snapshot that ignores the seeds.
    model->prewarm_with_buffers(&s1, nullptr);
    double c2 = 0.0, c3 = 0.0;
    model->prewarm_with_buffers(&s2, &c2);
    const std::vector<double> after_s2 = run(*model, x, 32);
    model->prewarm_with_buffers(&s2, &c3);
    EXPECT_EQ(c2, c3);
    EXPECT_EQ(run(*model, x, 32), after_s2);
    // A new model with equal weights that never saw s1 must agree, which shows that nothing of the
    // earlier seeds or signal survives the full prewarm.
    auto fresh = build(config);
    fresh->set_prewarm_on_reset(false);
    fresh->Reset(48000.0, 32);
    fresh->prewarm_with_buffers(&s2, nullptr);
    EXPECT_EQ(run(*fresh, x, 32), after_s2);
  }
}

// Counts the frames the model processes.
class CountingWaveNet : public WaveNet {
 public:
  using WaveNet::WaveNet;
  // Prewarm has to go through this virtual call to be counted, so restoring a stored state leaves
  // the counter alone.
  void process(double** in, double** out, int n) TQ_NONBLOCKING override {
    frames += n;
    WaveNet::process(in, out, n);
  }
  long frames = 0;
};

TEST(WaveNet, RepeatedPrewarmProcessesNothing) {
  const auto c = nam::wavenet::parse_wavenet_config(config_of({array_json(1, 4, 1, {1, 2, 4})}), 48000.0);
  CountingWaveNet model(1, c.layer_arrays, false, std::nullopt, random_weights(weight_count(c), 9), nullptr, 1.0f,
                        48000.0);
  model.set_prewarm_on_reset(true);
  model.Reset(48000.0, 8);
  // Dilations 1, 2 and 4 look back 14 frames, so 15 are needed. Chunks of 8 round that up to 16.
  EXPECT_EQ(model.frames, 16);  // prewarm_samples 15, in chunks of 8
  // Same rate, size and seeds as before, so both the prewarm inside Reset and the explicit one
  // must restore the stored state and process no frames.
  model.Reset(48000.0, 8);
  model.prewarm();
  EXPECT_EQ(model.frames, 16);
  // A seed that was not used before cannot be served from the stored state and costs another 16
  // frames.
  const double seed = 0.5;
  model.prewarm_with_buffers(&seed, nullptr);
  EXPECT_EQ(model.frames, 32);
}

TEST(WaveNet, BlockSizeDoesNotChangeTheOutput) {
  auto model = build(film_and_gated_config());
  const std::vector<double> x = signal(300);
  // Reset puts the model back to the same start before each run. The runs end on partial blocks
  // where 300 does not divide: 44 frames for 64, 4 frames for 37.
  model->Reset(48000.0, 64);
  const std::vector<double> a = run(*model, x, 64);
  model->Reset(48000.0, 64);
  const std::vector<double> b = run(*model, x, 37);
  model->Reset(48000.0, 64);
  const std::vector<double> c = run(*model, x, 1);
  for (size_t i = 0; i < x.size(); ++i) {
    // A small tolerance is allowed here because the block sizes differ. Tests that repeat the same
    // block size compare exactly.
    EXPECT_NEAR(a[i], b[i], 1e-6) << i;
    EXPECT_NEAR(a[i], c[i], 1e-6) << i;
  }
}

// A condition model that only Reset sizes, as a composite model does: it
// marks every block it was not sized for.
class ResetSizedDsp : public nam::DSP {
 public:
  ResetSizedDsp() : DSP(1, 1, 48000.0) {}
  void Reset(double rate, int max_buffer_size) override {
    // Recorded before the base Reset, so a process call made from inside it would already see the
    // new size.
    sized_ = max_buffer_size;
    ++resets_;
    DSP::Reset(rate, max_buffer_size);
  }
  // sized_ stays as it was, so a parent that resizes its condition model through this call alone
  // is found out.
  void set_max_buffer_size(int size) override { max_buffer_size_ = size; }  // sizes nothing
  void prewarm_with_buffers(const double* seeds, double* captures) override {
    ++prewarms_;
    DSP::prewarm_with_buffers(seeds, captures);
  }
  void process(double** in, double** out, int n) TQ_NONBLOCKING override {
    // A block larger than the last Reset allowed turns into NaN, which the finite check on the
    // parent's output looks for. Otherwise the model just halves its input and keeps no history.
    for (int t = 0; t < n; ++t) out[0][t] = n <= sized_ ? 0.5 * in[0][t] : NAN;
  }
  int sized_ = 0, resets_ = 0, prewarms_ = 0;
};

// The model takes ownership of the condition model, which must have one input and one output to
// fit the condition size of 1.
std::unique_ptr<WaveNet> with_condition(std::unique_ptr<nam::DSP> condition) {
  const auto c = nam::wavenet::parse_wavenet_config(config_of({array_json(1, 4, 1, {1, 2, 4})}), 48000.0);
  return std::make_unique<WaveNet>(1, c.layer_arrays, false, std::nullopt, random_weights(weight_count(c), 5),
                                   std::move(condition), 1.0f, 48000.0);
}

TEST(WaveNet, ConditionModelIsSizedThroughResetWithoutPrewarming) {
  auto owned = std::make_unique<ResetSizedDsp>();
  // The raw pointer is kept for inspection after ownership has moved, and is valid as long as
  // model lives.
  ResetSizedDsp* condition = owned.get();
  auto model = with_condition(std::move(owned));
  model->set_prewarm_on_reset(true);
  model->Reset(48000.0, 64);
  EXPECT_EQ(condition->sized_, 64);
  // The condition model must not prewarm during the parent's Reset, yet its own flag has to read
  // true again afterwards.
  EXPECT_TRUE(condition->prewarm_on_reset());
  EXPECT_FALSE(model->prewarm_is_exact());
  // The WaveNet's own prewarm ran the base prewarm, which drives the condition
  // model through process only.
  EXPECT_EQ(condition->prewarms_, 0);
  for (double y : run(*model, signal(128), 64)) EXPECT_TRUE(std::isfinite(y));
}

TEST(WaveNet, PrewarmThroughAMemorylessConditionModelReachesTheSteadyState) {
  // The condition model needs no prewarm (0 frames) and is not exact: the base
  // prewarm still has to cover the WaveNet's own receptive field plus one.
  auto model = with_condition(std::make_unique<ResetSizedDsp>());
  EXPECT_EQ(model->prewarm_samples(), 14 + 1);
  model->set_prewarm_on_reset(false);
  // Chunks of one frame keep the prewarm at its exact length. Chunks of 8 would round 15 up to 16
  // and could hide a count that is one short.
  model->Reset(48000.0, 1);
  const double seed = 0.3;
  double captured = 0.0;
  model->prewarm_with_buffers(&seed, &captured);
  // Going on with the seed as input must repeat the captured value. A frame of history that had
  // not settled would show up within these 20 frames.
  for (double y : run(*model, std::vector<double>(20, seed), 1)) EXPECT_DOUBLE_EQ(y, captured);
}

TEST(WaveNet, ExactPrewarmWithAConditionModelReachesTheSteadyState) {
  // The condition model is itself a WaveNet, whose prewarm is exact.
  for (int chunk : {1, 7}) {
    SCOPED_TRACE(chunk);
    // The condition model looks back 2 + 4 = 6 frames and the outer model 14, so old input can
    // affect the output for 20 frames, the length of the run below.
    auto condition = build(config_of({array_json(1, 3, 1, {1, 2})}), 21);
    auto model = with_condition(std::move(condition));
    // Stops here if the prewarm is not exact, since the test would then cover the base path
    // instead.
    ASSERT_TRUE(model->prewarm_is_exact());
    model->set_prewarm_on_reset(false);
    model->Reset(48000.0, chunk);
    const double seed = 0.3;
    double captured = 0.0;
    model->prewarm_with_buffers(&seed, &captured);
    const std::vector<double> after = run(*model, std::vector<double>(20, seed), chunk);
    for (double y : after) EXPECT_DOUBLE_EQ(y, captured);
  }
}

TEST(WaveNet, NegativeBufferSizeIsRefused) {
  // The model itself is valid, so the exception can only come from the size passed next.
  auto model = build(config_of({array_json(1, 4, 1, {1})}));
  EXPECT_THROW(model->set_max_buffer_size(-1), std::invalid_argument);
}

TEST(WaveNet, ZeroFramesChangeNothing) {
  auto model = build(film_and_gated_config());
  model->Reset(48000.0, 16);
  // The second model has the same weights and never gets the empty call. Comparing later output
  // reveals any history or write position that moved.
  auto reference = build(film_and_gated_config());
  reference->Reset(48000.0, 16);
  double in = 0.0, out = 0.0;
  double* ip = &in;
  double* op = &out;
  model->process(&ip, &op, 0);
  EXPECT_EQ(run(*model, signal(40), 16), run(*reference, signal(40), 16));
}

TEST(WaveNet, ProcessDoesNotTouchTheHeap) {
  // A WaveNet as condition model brings the nested process call under the heap check as well.
  auto condition = build(config_of({array_json(1, 3, 1, {1, 2})}), 21);
  std::vector<std::unique_ptr<nam::DSP>> models;
  models.push_back(build(config_of({array_json(1, 16, 8, {1, 2, 4, 8}), array_json(16, 8, 1, {1, 2, 4, 8})})));
  models.push_back(build(film_and_gated_config()));
  models.push_back(with_condition(std::move(condition)));
  const std::vector<double> x = signal(64);
  std::vector<double> y(64);
  double* in = const_cast<double*>(x.data());
  double* out = y.data();
  for (auto& m : models) {
    SCOPED_TRACE(&m - models.data());
    // Reset may allocate, so it runs before the scope opens and already provides for the largest
    // block used below.
    m->Reset(48000.0, 64);
    tq::test::RealtimeScope scope;
    // The sizes mix full, partial, single-frame and empty blocks, so buffers resized to the block
    // length would show up as heap operations.
    for (int n : {64, 37, 1, 64, 0, 63}) m->process(&in, &out, n);
    // Without heap counting in the build the number means nothing, so the expectation is skipped
    // and the calls still run.
    if (tq::test::counts_heap_operations()) {
      EXPECT_EQ(scope.heap_operations(), 0);
    }
  }
}

}  // namespace
