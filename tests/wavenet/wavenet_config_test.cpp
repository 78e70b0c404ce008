// WaveNet "config" parsing: defaults, legacy forms, every message, the range
// and presence checks, and the "WaveNet" architecture dispatch.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/config_parser_registry.h"
#include "wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_dispatch.h"

namespace {

using nlohmann::json;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nam::wavenet::LayerArrayParams;
using nam::wavenet::parse_wavenet_config;

// Checks how the JSON object describing a WaveNet becomes typed layer-array parameters, which
// exception and text a bad object produces, and which config class the architecture dispatch
// returns. Tests start from one small valid array of three layers, wrap it into a whole config,
// change it by merge patch or direct edit, and hand it to the parser or the dispatch. Success
// cases compare parsed fields, while failure cases mostly go through expect_error, which matches
// both exception type and exact text. The tests share only these builder helpers and make their
// own JSON, so they do not depend on each other's order.
json base_array() {
  return json::parse(R"({"input_size": 1, "condition_size": 1, "channels": 4, "kernel_size": 3,
                         "dilations": [1, 2, 4], "activation": "Tanh", "head_size": 1, "head_bias": true})");
}

// The list is spelled json::array because a brace list with a single json element may otherwise be
// taken as a plain copy of that element, which would leave "layers" an object instead of a
// one-element array. The scale 0.5 is exact in binary, so it survives conversion to float
// unchanged.
json config_with(const json& array) { return json{{"layers", json::array({array})}, {"head_scale", 0.5}}; }

// Returns a copy of the first parsed array, since the config it comes from is a temporary that
// dies with the return statement. Any exception from the parser passes through to the calling
// test.
LayerArrayParams parse_array(const json& array) {
  return parse_wavenet_config(config_with(array), 48000.0).layer_arrays.at(0);
}

// Everything checked here that base_array does not mention must come from a default, so a changed
// default in the parser shows up in this test first.
TEST(WaveNetConfig, DefaultsOfABareArray) {
  const auto c = parse_wavenet_config(config_with(base_array()), 48000.0);
  EXPECT_EQ(c.in_channels, 1);
  EXPECT_FLOAT_EQ(c.head_scale, 0.5f);
  EXPECT_FALSE(c.with_head);
  EXPECT_FALSE(c.head.has_value());
  EXPECT_EQ(c.condition_dsp, nullptr);
  const LayerArrayParams& p = c.layer_arrays.at(0);
  // The scalar kernel_size 3 is repeated once per dilation: three dilations give {3, 3, 3}. The
  // single activation and the gating mode are spread over the layers in the same way.
  EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(p.dilations, (std::vector<int>{1, 2, 4}));
  // The size has to be asserted before the loop, because a loop over an empty list would check
  // nothing and still pass.
  ASSERT_EQ(p.activation_configs.size(), 3u);
  for (const auto& a : p.activation_configs) EXPECT_EQ(a.type, ActivationType::Tanh);
  // No bottleneck is given, so the expected 4 is the array's channels value. The inactive head1x1
  // below reports the same width.
  EXPECT_EQ(p.bottleneck, 4);
  EXPECT_TRUE(p.layer1x1.active);
  EXPECT_EQ(p.layer1x1.groups, 1);
  EXPECT_FALSE(p.head1x1.active);
  EXPECT_EQ(p.head1x1.out_channels, 4);
  EXPECT_EQ(p.head1x1.groups, 1);
  EXPECT_EQ(p.groups_input, 1);
  EXPECT_EQ(p.groups_input_mixin, 1);
  EXPECT_EQ(p.gating_modes, std::vector<GatingMode>(3, GatingMode::none));
  EXPECT_EQ(p.head_size, 1);
  EXPECT_EQ(p.head_kernel_size, 1);
  EXPECT_EQ(p.head_dilation, 1);
  EXPECT_TRUE(p.head_bias);
  // A FiLM key that is absent means inactive. That differs from an empty object, which switches
  // the block on, as the "FiLM forms" row below shows.
  EXPECT_FALSE(p.conv_pre_film.active);
  EXPECT_FALSE(p.head1x1_post_film.active);
}

// One row per alias or legacy form: a patch merged into the base array and a
// check of what it produces.
struct AliasCase {
  const char* name;
  // JSON merge patch text applied to base_array. A null member deletes the key, which is how rows
  // remove base settings that would clash with the form under test.
  const char* patch;
  // Receives the parsed first array and holds the row's own expectations, so each row checks only
  // the fields its patch influences.
  std::function<void(const LayerArrayParams&)> check;
};

// Each row exercises another accepted spelling of the same settings, including which spelling wins
// when two are present together.
TEST(WaveNetConfig, AliasesAndLegacyForms) {
  const std::vector<AliasCase> cases = {
      {"gated true ignores secondary_activation", R"({"gated": true, "secondary_activation": "ReLU"})",
       [](const LayerArrayParams& p) {
         // The single boolean spreads to all three layers. The ReLU in the patch must have no
         // effect: the old "gated" form fixes the secondary activation to Sigmoid.
         EXPECT_EQ(p.gating_modes, std::vector<GatingMode>(3, GatingMode::gated));
         for (const auto& a : p.secondary_activation_configs) EXPECT_EQ(a.type, ActivationType::Sigmoid);
       }},
      {"sizes convert like the JSON library: floats truncate, true is 1",
       R"({"channels": 4.0, "kernel_size": 2.9, "dilations": [1, 2.0, 4.7], "layer1x1": {"active": true, "groups": true}})",
       [](const LayerArrayParams& p) {
         // 2.9 truncates to 2 and is then repeated for the three dilations. In the next check 4.7
         // becomes 4 in the same way, without rounding up to 5.
         EXPECT_EQ(p.kernel_sizes, (std::vector<int>{2, 2, 2}));
         EXPECT_EQ(p.dilations, (std::vector<int>{1, 2, 4}));
         // The patch gives true for groups, which converts to the number 1.
         EXPECT_EQ(p.layer1x1.groups, 1);
         EXPECT_EQ(p.bottleneck, 4);
       }},
      {"gated false", R"({"gated": false})",
       [](const LayerArrayParams& p) { EXPECT_EQ(p.gating_modes, std::vector<GatingMode>(3, GatingMode::none)); }},
      {"gating_mode wins over gated", R"({"gated": true, "gating_mode": "none"})",
       [](const LayerArrayParams& p) { EXPECT_EQ(p.gating_modes, std::vector<GatingMode>(3, GatingMode::none)); }},
      {"blended without secondary is Sigmoid", R"({"gating_mode": "blended"})",
       [](const LayerArrayParams& p) {
         // Blended layers also need a secondary activation, so one is filled in when the config
         // names none.
         EXPECT_EQ(p.gating_modes, std::vector<GatingMode>(3, GatingMode::blended));
         for (const auto& a : p.secondary_activation_configs) EXPECT_EQ(a.type, ActivationType::Sigmoid);
       }},
      {"gating_mode array with per-layer secondaries",
       R"({"gating_mode": ["gated", "none", "blended"], "secondary_activation": ["ReLU", "Tanh", "Softsign"]})",
       [](const LayerArrayParams& p) {
         // Entries are matched to layers by position: layer 0 is gated, layer 1 plain, layer 2
         // blended. The secondaries are therefore checked at indices 0 and 2, the layers whose
         // mode is not none.
         EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::gated, GatingMode::none, GatingMode::blended}));
         EXPECT_EQ(p.secondary_activation_configs[0].type, ActivationType::ReLU);
         EXPECT_EQ(p.secondary_activation_configs[2].type, ActivationType::Softsign);
       }},
      {"kernel_sizes and activation arrays",
       R"({"kernel_size": null, "kernel_sizes": [2, 3, 4], "activation": ["ReLU", "Tanh", {"type": "LeakyReLU"}]})",
       [](const LayerArrayParams& p) {
         // The patch has to null out kernel_size, since the base array sets it and the parser
         // refuses a config holding both the scalar and the list.
         EXPECT_EQ(p.kernel_sizes, (std::vector<int>{2, 3, 4}));
         EXPECT_EQ(p.activation_configs[0].type, ActivationType::ReLU);
         // An activation entry may be an object with a "type" member as well as a bare string, and
         // the two forms may be mixed in one list.
         EXPECT_EQ(p.activation_configs[2].type, ActivationType::LeakyReLU);
       }},
      {"head object",
       R"({"head_size": null, "head_bias": null, "head": {"out_channels": 1, "kernel_size": 16, "bias": true}})",
       [](const LayerArrayParams& p) {
         // The legacy head_size and head_bias are deleted by the patch, so the values can only
         // come from the "head" object.
         EXPECT_EQ(p.head_size, 1);
         EXPECT_EQ(p.head_kernel_size, 16);
         // The object has no head_dilation member, and the default is 1.
         EXPECT_EQ(p.head_dilation, 1);
         EXPECT_TRUE(p.head_bias);
       }},
      {"head object with dilation",
       R"({"head": {"out_channels": 2, "kernel_size": 2, "bias": false, "head_dilation": 4}})",
       [](const LayerArrayParams& p) {
         // The base array's head_size 1 and head_bias true are still present here. Getting 2 and
         // false shows that the "head" object takes precedence over the legacy pair.
         EXPECT_EQ(p.head_size, 2);
         EXPECT_EQ(p.head_dilation, 4);
         EXPECT_FALSE(p.head_bias);
       }},
      {"legacy head", R"({"head_size": 1, "head_bias": false})",
       [](const LayerArrayParams& p) {
         // The legacy pair cannot express a kernel size or a dilation, so both stay at 1.
         EXPECT_EQ(p.head_kernel_size, 1);
         EXPECT_EQ(p.head_dilation, 1);
         EXPECT_FALSE(p.head_bias);
       }},
      {"FiLM forms",
       R"({"conv_pre_film": false, "conv_post_film": {}, "activation_post_film": {"shift": false, "groups": 2},
                         "head1x1_post_film": {"active": false}})",
       [](const LayerArrayParams& p) {
         // Four spellings are covered: false is off, an empty object is on with shift true and one
         // group, a partial object is on with its own values, and "active": false is off.
         EXPECT_FALSE(p.conv_pre_film.active);
         EXPECT_TRUE(p.conv_post_film.active);
         EXPECT_TRUE(p.conv_post_film.shift);
         EXPECT_EQ(p.conv_post_film.groups, 1);
         EXPECT_TRUE(p.activation_post_film.active);
         EXPECT_FALSE(p.activation_post_film.shift);
         EXPECT_EQ(p.activation_post_film.groups, 2);
         EXPECT_FALSE(p.head1x1_post_film.active);
       }},
      {"explicit widths",
       R"({"bottleneck": 2, "groups_input": 2, "groups_input_mixin": 1, "layer1x1": {"active": true, "groups": 2},
                              "head1x1": {"active": true, "out_channels": 3, "groups": 1}})",
       [](const LayerArrayParams& p) {
         EXPECT_EQ(p.bottleneck, 2);
         EXPECT_EQ(p.groups_input, 2);
         EXPECT_EQ(p.layer1x1.groups, 2);
         EXPECT_TRUE(p.head1x1.active);
         EXPECT_EQ(p.head1x1.out_channels, 3);
         // The head input width follows head1x1.out_channels (3) once head1x1 is active. The row
         // uses channels 4 and bottleneck 2, so a result taken from either of those would be
         // noticed.
         EXPECT_EQ(p.head_input_size(), 3);
       }},
  };
  // The trace adds the row's name to any failure inside the check, which would otherwise give only
  // a line within a lambda.
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh array for every row keeps one patch from leaking into the next.
    json array = base_array();
    // A merge patch merges objects member by member but replaces arrays whole, so "dilations": [1,
    // 2] leaves two entries and not three.
    array.merge_patch(json::parse(c.patch));
    c.check(parse_array(array));
  }
}

// Covers the optional head that runs after the layer arrays. It sits at the top level of the
// config and is separate from the "head" object inside an array.
TEST(WaveNetConfig, PostStackHead) {
  json config = config_with(base_array());
  // The outer braces become an object because each entry is a pair that starts with a string. The
  // inner {3, 1} starts with a number and therefore stays an array.
  config["head"] = {{"channels", 4}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "ReLU"}};
  config["in_channels"] = 1;
  const auto c = parse_wavenet_config(config, 48000.0);
  // Both checks are assertions because the lines below dereference the optional, which is
  // undefined when it is empty.
  ASSERT_TRUE(c.with_head);
  ASSERT_TRUE(c.head.has_value());
  // The head object leaves in_channels out. The expected 1 agrees with the last array's head_size,
  // which an explicit value has to equal or be refused.
  EXPECT_EQ(c.head->in_channels, 1);
  EXPECT_EQ(c.head->channels, 4);
  EXPECT_EQ(c.head->out_channels, 1);
  EXPECT_EQ(c.head->kernel_sizes, (std::vector<int>{3, 1}));
  EXPECT_EQ(c.head->activation.type, ActivationType::ReLU);
}

// A patch applied to the whole config ("config") or to the first array, the
// exception type expected and its exact message.
enum class Kind { runtime, invalid_argument, json };
struct ErrorCase {
  // For table rows this is merge patch text. Tests that call expect_error directly put a plain
  // label here, as expect_error uses it only for the failure trace.
  const char* patch;
  // Read only by the loop in EveryMessage: true patches the top level of the config, false patches
  // layers[0].
  bool whole_config;
  Kind kind;
  // Compared for the runtime and invalid_argument kinds only. Rows of kind json leave it empty,
  // because that wording belongs to the JSON library.
  std::string message;
};

// Parses the config and matches what is thrown against the expected kind and text. The three
// caught types are unrelated to each other by inheritance, so the handler order does not decide
// the result. Any other exception type escapes and fails the test through the framework. The
// config must already be patched, since the patch member is not applied here.
void expect_error(const json& config, double rate, const ErrorCase& c) {
  SCOPED_TRACE(c.patch);
  try {
    parse_wavenet_config(config, rate);
    // Reached only if the parser returned normally, which is a failure for every caller.
    ADD_FAILURE() << "no exception";
  } catch (const nlohmann::json::exception& e) {
    EXPECT_EQ(c.kind, Kind::json) << e.what();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(c.kind, Kind::invalid_argument) << e.what();
    // The message is a std::string, so this compares the characters and not two pointers.
    EXPECT_EQ(e.what(), c.message);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(c.kind, Kind::runtime) << e.what();
    EXPECT_EQ(e.what(), c.message);
  }
}

// The texts are compared exactly, so rewording a parser message means changing its row here as
// well.
TEST(WaveNetConfig, EveryMessage) {
  // Errors found while reading an array carry its index in this prefix. Rows starting with
  // "LayerArrayParams:" have none, because those checks look at the values alone and do not know
  // the array's position.
  const std::string L0 = "Layer array 0: ";
  // Several rows depend on the order of checks. A one-entry secondary list gives two texts: with
  // modes none, gated the gated layer is at index 1 and lacks an entry, while with gated, none
  // entry 0 suffices and the size comparison refuses the list. The range rows matter because
  // wrapping can look valid: 4294967297 is 2^32 + 1, which would wrap to a bottleneck of 1 and
  // pass the ">= 1" check.
  const std::vector<ErrorCase> cases = {
      {R"({"dilations": []})", false, Kind::invalid_argument, "LayerArrayParams: kernel_sizes must not be empty"},
      {R"({"kernel_size": null, "kernel_sizes": [3, 3]})", false, Kind::runtime,
       L0 + "kernel_sizes array size (2) must match dilations size (3)"},
      {R"({"kernel_size": null, "kernel_sizes": 3})", false, Kind::runtime, L0 + "kernel_sizes must be an array"},
      {R"({"kernel_sizes": "not read"})", false, Kind::runtime,
       L0 + "only one of kernel_size (int) or kernel_sizes (array) may be provided"},
      {R"({"kernel_size": null})", false, Kind::runtime,
       L0 + "either kernel_size (int) or kernel_sizes (array) must be provided"},
      {R"({"activation": ["Tanh", "Tanh"]})", false, Kind::runtime,
       L0 + "activation array size (2) must match dilations size (3)"},
      {R"({"dilations": [1, 2], "gating_mode": ["none", "gated"], "secondary_activation": ["Tanh"]})", false,
       Kind::runtime, L0 + "secondary_activation array size must be at least 2"},
      {R"({"dilations": [1, 2], "gating_mode": ["gated", "none"], "secondary_activation": ["Tanh"]})", false,
       Kind::runtime, L0 + "secondary_activation array size (1) must match dilations size (2)"},
      {R"({"gating_mode": ["gated", "none"]})", false, Kind::runtime,
       L0 + "gating_mode array size (2) must match dilations size (3)"},
      {R"({"gating_mode": "Gated"})", false, Kind::runtime, "Invalid gating_mode: Gated"},
      {R"({"gating_mode": "gated", "secondary_activation": ["Sigmoid", "Sigmoid", "Sigmoid"]})", false, Kind::runtime,
       "Invalid activation config: expected string or object"},
      {R"({"layer1x1": {"active": false, "groups": 1}, "layer1x1_post_film": {}})", false, Kind::runtime,
       L0 + "layer1x1_post_film cannot be active when layer1x1.active is false"},
      {R"({"head_size": null})", false, Kind::runtime,
       L0 + "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'"},
      {R"({"head": 3})", false, Kind::runtime, L0 + "'head' must be a JSON object"},
      {R"({"head": {"out_channels": 1, "kernel_size": 0, "bias": true}})", false, Kind::runtime,
       L0 + "head.kernel_size must be >= 1"},
      {R"({"head": {"out_channels": 1, "bias": true}})", false, Kind::json, ""},
      {R"({"head_bias": null})", false, Kind::json, ""},
      {R"({"channels": null})", false, Kind::json, ""},
      {R"({"conv_pre_film": true})", false, Kind::json, ""},
      {R"({"conv_pre_film": 1})", false, Kind::json, ""},
      {R"({"layers": []})", true, Kind::runtime, "WaveNet config requires at least one layer array"},
      // The empty list is refused only after "head_scale" and "in_channels" are read.
      {R"({"layers": [], "head_scale": null})", true, Kind::json, ""},
      {R"({"head": {"in_channels": 8, "channels": 4, "out_channels": 1, "kernel_sizes": [1], "activation": "Tanh"}})",
       true, Kind::runtime, "WaveNet config: head.in_channels (8) must equal last layer's head_size (1)"},
      {R"({"head": {"channels": 4, "out_channels": 1, "kernel_sizes": [], "activation": "Tanh"}})", true, Kind::runtime,
       "WaveNet config: head.kernel_sizes must be non-empty"},
      {R"({"head": {"channels": 4, "out_channels": 1, "activation": "Tanh"}})", true, Kind::json, ""},
      {R"({"layers": {"a": 1}})", true, Kind::json, ""},
      // Sizes from the file are range-checked before anything is built.
      {R"({"kernel_size": 0})", false, Kind::invalid_argument, "LayerArrayParams: kernel_sizes[0] (0) must be >= 1"},
      {R"({"dilations": [1, -2, 4]})", false, Kind::invalid_argument,
       "LayerArrayParams: dilations[1] (-2) must be >= 0"},
      {R"({"channels": 0})", false, Kind::invalid_argument, "LayerArrayParams: channels (0) must be >= 1"},
      {R"({"gated": true, "bottleneck": -2})", false, Kind::invalid_argument,
       "LayerArrayParams: bottleneck (-2) must be >= 1"},
      {R"({"input_size": 0})", false, Kind::invalid_argument, "LayerArrayParams: input_size (0) must be >= 1"},
      {R"({"condition_size": -1})", false, Kind::invalid_argument,
       "LayerArrayParams: condition_size (-1) must be >= 1"},
      {R"({"head_size": 0})", false, Kind::invalid_argument, "LayerArrayParams: head_size (0) must be >= 1"},
      {R"({"head": {"out_channels": 1, "kernel_size": 2, "bias": true, "head_dilation": -1}})", false,
       Kind::invalid_argument, "LayerArrayParams: head_dilation (-1) must be >= 0"},
      {R"({"head1x1": {"active": true, "out_channels": 0, "groups": 1}})", false, Kind::invalid_argument,
       "LayerArrayParams: head1x1.out_channels (0) must be >= 1"},
      // Sizes convert as the JSON library converts them (floats truncate toward
      // zero, false is 0), but what does not fit 32 bits is refused instead of
      // wrapping or meeting an undefined conversion (1e86, 2^40).
      {R"({"kernel_size": 0.9})", false, Kind::invalid_argument, "LayerArrayParams: kernel_sizes[0] (0) must be >= 1"},
      {R"({"kernel_size": false})", false, Kind::invalid_argument,
       "LayerArrayParams: kernel_sizes[0] (0) must be >= 1"},
      {R"({"dilations": [1, -2.5, 4]})", false, Kind::invalid_argument,
       "LayerArrayParams: dilations[1] (-2) must be >= 0"},
      {R"({"head_size": 0.99})", false, Kind::invalid_argument, "LayerArrayParams: head_size (0) must be >= 1"},
      {R"({"kernel_size": 1e86})", false, Kind::runtime, L0 + "kernel_size is out of range"},
      {R"({"kernel_size": 1099511627776})", false, Kind::runtime, L0 + "kernel_size is out of range"},
      {R"({"dilations": [1, -3000000000, 4]})", false, Kind::runtime, L0 + "dilations is out of range"},
      {R"({"dilations": [1, "2", 4]})", false, Kind::json, ""},
      {R"({"kernel_size": null, "kernel_sizes": [3, 1e300, 3]})", false, Kind::runtime,
       L0 + "kernel_sizes is out of range"},
      {R"({"groups_input": 1e10})", false, Kind::runtime, L0 + "groups_input is out of range"},
      {R"({"bottleneck": 4294967297})", false, Kind::runtime, L0 + "bottleneck is out of range"},
      {R"({"head": {"out_channels": 1, "kernel_size": -2147483649.5, "bias": true}})", false, Kind::runtime,
       L0 + "head.kernel_size is out of range"},
      {R"({"head1x1": {"active": true, "out_channels": 2, "groups": 1099511627776}})", false, Kind::runtime,
       L0 + "head1x1.groups is out of range"},
      {R"({"layer1x1": {"active": true, "groups": 3e9}})", false, Kind::runtime,
       L0 + "layer1x1.groups is out of range"},
      {R"({"conv_post_film": {"groups": -1e10}})", false, Kind::runtime, L0 + "conv_post_film.groups is out of range"},
      {R"({"layers": [], "in_channels": 1e20})", true, Kind::runtime, "WaveNet config: in_channels is out of range"},
      {R"({"head": {"in_channels": 8.9, "channels": 4, "out_channels": 1, "kernel_sizes": [1], "activation": "Tanh"}})",
       true, Kind::runtime, "WaveNet config: head.in_channels (8) must equal last layer's head_size (1)"},
      {R"({"head": {"channels": 1e86, "out_channels": 1, "kernel_sizes": [1], "activation": "Tanh"}})", true,
       Kind::runtime, "WaveNet config: head.channels is out of range"},
      {R"({"head": {"channels": 4, "out_channels": 1, "kernel_sizes": [1, 8e9], "activation": "Tanh"}})", true,
       Kind::runtime, "WaveNet config: head.kernel_sizes is out of range"},
      // Required members are looked up, never read blindly.
      {R"({"layer1x1": {"active": true}})", false, Kind::json, ""},
      {R"({"head1x1": {"active": false, "groups": 1}})", false, Kind::json, ""},
  };
  // No row sets a condition_dsp, so the sample rate passed below plays no part in these errors.
  for (const ErrorCase& c : cases) {
    json config = config_with(base_array());
    // Patching the whole config with "layers": [] replaces the complete list. The other branch
    // edits the first array in place through the reference returned by indexing.
    if (c.whole_config)
      config.merge_patch(json::parse(c.patch));
    else
      config["layers"][0].merge_patch(json::parse(c.patch));
    expect_error(config, 48000.0, c);
  }
}

// A null list counts as an empty one and gives the same message, whereas a missing key is a JSON
// error, as the next test checks.
TEST(WaveNetConfig, NullLayersGiveNoArrays) {
  json config = config_with(base_array());
  // This is assigned directly because a merge patch with null would delete the key and so test the
  // missing case instead.
  config["layers"] = nullptr;
  expect_error(config, 48000.0,
               {"null layers", true, Kind::runtime, "WaveNet config requires at least one layer array"});
}

// Neither key has a default, so leaving one out must raise the library's own lookup error.
TEST(WaveNetConfig, MissingLayersOrHeadScaleIsAnError) {
  for (const char* key : {"layers", "head_scale"}) {
    // Rebuilt for each key, so that exactly one is missing at a time.
    json config = config_with(base_array());
    config.erase(key);
    EXPECT_THROW(parse_wavenet_config(config, 48000.0), nlohmann::json::exception) << key;
  }
}

// Puts a valid array first and a broken one second, so the reported index has to be 1 and cannot
// be a fixed 0.
TEST(WaveNetConfig, ErrorsNameTheArrayIndex) {
  json bad = base_array();
  // Without this erase both kernel keys would be present, and the parser would report that
  // conflict instead of the wrong type.
  bad.erase("kernel_size");
  bad["kernel_sizes"] = 3;
  json config = config_with(base_array());
  config["layers"].push_back(bad);
  expect_error(config, 48000.0, {"second array", true, Kind::runtime, "Layer array 1: kernel_sizes must be an array"});
}

// Builds a complete nested model document, with 4 + 3 * 76 + 5 + 1 = 238 weights to match the base
// array. Passing nullptr leaves sample_rate out. The rate is given as JSON text, so a caller can
// choose an integer or a fractional number.
json condition_document(const char* rate_key_value) {
  json doc = {{"version", "0.7.0"}, {"architecture", "WaveNet"}, {"config", config_with(base_array())}};
  // 3 layers: rechannel 4, each layer 4*4*3+4 + 4 + 16+4 = 76, head rechannel 4+1, head scale.
  doc["weights"] = std::vector<float>(4 + 3 * 76 + 5 + 1, 0.1f);
  if (rate_key_value) doc["sample_rate"] = json::parse(rate_key_value);
  return doc;
}

// The nested model's rate must equal the rate given to the outer parser. Each assignment to
// condition_dsp replaces the former one, so a single config serves all three cases.
TEST(WaveNetConfig, ConditionModelRateMustMatch) {
  json config = config_with(base_array());
  config["condition_dsp"] = condition_document("48000");
  // An outer rate of -1 is compared like any other value, so it does not switch the check off.
  expect_error(config, -1.0,
               {"no rate", true, Kind::runtime,
                "Condition DSP expected sample rate (48000) doesn't match WaveNet expected sample rate (-1!\n"});
  config["condition_dsp"] = condition_document("44100.5");
  // The fraction must survive into the message: 44100.5 may not be shown as 44100 or 44101.
  expect_error(config, 48000.0,
               {"other rate", true, Kind::runtime,
                "Condition DSP expected sample rate (44100.5) doesn't match WaveNet expected sample rate (48000!\n"});
  config["condition_dsp"] = condition_document("48000");
  const auto c = parse_wavenet_config(config, 48000.0);
  // Asserted because the next line dereferences the pointer.
  ASSERT_NE(c.condition_dsp, nullptr);
  EXPECT_EQ(c.condition_dsp->out_channels(), 1);
}

// Calls the constructor directly, without JSON, to reach size mismatches that the parser reports
// in its own words or cannot produce.
TEST(WaveNetConfig, LayerArrayParamsChecksItsLists) {
  using nam::wavenet::ActivationConfig;
  using nam::wavenet::FiLMParams;
  struct Case {
    int head_kernel;
    // Lengths of the four per-layer lists. The dilations stay fixed at two entries, so any value
    // other than 2 is a mismatch.
    size_t kernels, activations, modes, secondaries;
    const char* message;
  };
  // Each row breaks one condition and keeps the rest valid, so the message does not depend on
  // which check runs first.
  const std::vector<Case> cases = {
      {0, 2, 2, 2, 2, "LayerArrayParams: head_kernel_size must be >= 1"},
      {1, 0, 2, 2, 2, "LayerArrayParams: kernel_sizes must not be empty"},
      {1, 3, 2, 2, 2, "LayerArrayParams: dilations size (2) must match kernel_sizes size (3)"},
      {1, 2, 1, 2, 2, "LayerArrayParams: dilations size (2) must match activation_configs size (1)"},
      {1, 2, 2, 3, 2, "LayerArrayParams: dilations size (2) must match gating_modes size (3)"},
      {1, 2, 2, 2, 0, "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // The object is discarded, as only the constructor's checks matter. Parentheses are needed
      // in std::vector<int>(c.kernels, 3): they give that many entries of value 3, where braces
      // would give a two-element list.
      LayerArrayParams(1, 1, 1, 1, c.head_kernel, 4, 4, std::vector<int>(c.kernels, 3), {1, 2},
                       std::vector<ActivationConfig>(c.activations), std::vector<GatingMode>(c.modes, GatingMode::none),
                       true, 1, 1, {}, {}, std::vector<ActivationConfig>(c.secondaries), {}, {}, {}, {}, {}, {}, {},
                       FiLMParams{});
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The dispatch: which configuration each config object gets.
TEST(WaveNetDispatch, ChoosesTheGeneralWaveNetAndRejectsUnknownSlimmableMethods) {
  struct Case {
    const char* name;
    const char* slimmable;  // merged into every array (or the second); nullptr: none
    // Makes the loop below start at index 1, so the first array has no "slimmable" key and the
    // dispatch must look beyond it.
    bool second_only;
    // Expected exception text, or nullptr when parsing must succeed.
    const char* error;
    // Defaults to false, so only the row that expects the slimmable config class has to spell it
    // out.
    bool slimmable_config = false;
  };
  // An empty object, an empty method, true and null all count as not slimmable and give the
  // general config. Method names are matched with case, so a differently capitalised one is
  // unsupported.
  const std::vector<Case> cases = {
      {"no slimmable", nullptr, false, nullptr},
      {"empty object", R"({})", false, nullptr},
      {"empty method", R"({"method": ""})", false, nullptr},
      {"true", "true", false, nullptr},
      {"null", "null", false, nullptr},
      {"unknown method", R"({"method": "slice_channels"})", true,
       "SlimmableWavenet: unsupported slimmable method 'slice_channels'"},
      {"method spelt differently", R"({"method": "Slice_Channels_Uniform"})", false,
       "SlimmableWavenet: unsupported slimmable method 'Slice_Channels_Uniform'"},
      {"uniform slicing on the second array only", R"({"method": "slice_channels_uniform"})", true, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = config_with(base_array());
    // A second array is needed for the rows that mark only the later one as slimmable.
    config["layers"].push_back(base_array());
    if (c.slimmable)
      for (size_t i = c.second_only ? 1 : 0; i < 2; ++i) config["layers"][i]["slimmable"] = json::parse(c.slimmable);
    // Error rows call the dispatch function directly. The others go through parse_model_config
    // with the architecture name, which also covers the lookup of the "WaveNet" parser.
    if (c.error) {
      try {
        nam::wavenet::parse_wavenet_architecture(config, 48000.0);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      // Nothing was parsed for an error row, so there is no type left to check.
      continue;
    }
    auto parsed = nam::parse_model_config("WaveNet", config, 48000.0);
    // The declared return type does not tell the two apart, so a dynamic_cast is used: it yields a
    // null pointer when the object is not of the expected class.
    if (c.slimmable_config)
      EXPECT_NE(dynamic_cast<nam::slimmable_wavenet::SlimmableWavenetConfig*>(parsed.get()), nullptr);
    else
      EXPECT_NE(dynamic_cast<nam::wavenet::WaveNetConfig*>(parsed.get()), nullptr);
  }
  json not_an_array = config_with(base_array());
  // A number in place of the list must surface as the library's type error and must not be taken
  // for a config without slimmable arrays.
  not_an_array["layers"] = 7;
  EXPECT_THROW(nam::wavenet::parse_wavenet_architecture(not_an_array, 48000.0), nlohmann::json::exception);
}

}  // namespace
