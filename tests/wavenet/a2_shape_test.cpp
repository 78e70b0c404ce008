// The A2 shape matcher and its configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/config_parser_registry.h"
#include "engine/dsp.h"
#include "tests/wavenet/a2_test_support.h"
#include "wavenet/a2_shape.h"
#include "wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet_config.h"

namespace {

using nlohmann::json;
using nam::a2::matches_a2_shape;

// kTypeError means the matcher throws json::type_error instead of returning false.
enum Outcome { kNoMatch, kMatch3, kMatch8, kTypeError };

// Returns a reference into the document, so assignments through it edit the caller's config. On a
// mutable object, operator[] also inserts a missing key, which is how rows add optional fields.
json& L0(json& c) { return c["layers"][0]; }

// One row of the matcher table: a change to an otherwise matching config and the result it must
// lead to.
struct ShapeCase {
  const char* name;
  int channels;  // of the base document
  std::function<void(json&)> edit;
  Outcome outcome;
};

// Changes the slope of every activation entry, which needs the activation to be an array of
// objects. The rows using it bracket the tolerance around 0.01: 0.01000005 is off by 5e-8 and
// matches, while 0.0100001 is off by 1e-7 and does not.
void set_slope(json& c, double s) {
  for (auto& a : L0(c)["activation"]) a["negative_slope"] = s;
}

// The two base rows must match untouched, which lets a kNoMatch in another row be put down to its
// edit. Several neighbouring rows mark where a rule turns: channels 8.9 matches because it
// truncates to 8, the number 1 for "gated" passes while true does not, and 23 null secondary
// activations pass while 22 do not.
const std::vector<ShapeCase>& shape_cases() {
  // clang-format off
  static const std::vector<ShapeCase> cases = {
      {"base 8", 8, [](json&) {}, kMatch8},
      {"base 3", 3, [](json&) {}, kMatch3},
      {"no bottleneck", 8, [](json& c) { L0(c).erase("bottleneck"); }, kNoMatch},
      {"no layer1x1", 8, [](json& c) { L0(c).erase("layer1x1"); }, kNoMatch},
      {"layer1x1 inactive", 8, [](json& c) { L0(c)["layer1x1"]["active"] = false; }, kNoMatch},
      {"layer1x1 groups 2", 8, [](json& c) { L0(c)["layer1x1"]["groups"] = 2; }, kNoMatch},
      {"activation string", 8, [](json& c) { L0(c)["activation"] = "LeakyReLU"; }, kNoMatch},
      {"activation object", 8,
       [](json& c) { L0(c)["activation"] = {{"type", "LeakyReLU"}, {"negative_slope", 0.01}}; }, kNoMatch},
      {"activation strings", 3, [](json& c) { L0(c)["activation"] = std::vector<std::string>(23, "LeakyReLU"); },
       kNoMatch},
      {"activation ReLU", 8, [](json& c) { L0(c)["activation"][4]["type"] = "ReLU"; }, kNoMatch},
      {"no slope", 8, [](json& c) { L0(c)["activation"][5].erase("negative_slope"); }, kNoMatch},
      {"slope 0.01000005", 8, [](json& c) { set_slope(c, 0.01000005); }, kMatch8},
      {"slope 0.0100001", 8, [](json& c) { set_slope(c, 0.0100001); }, kNoMatch},
      {"slope 0.0100002", 8, [](json& c) { set_slope(c, 0.0100002); }, kNoMatch},
      {"kernel_sizes floats", 8,
       [](json& c) {
         // Stores the same value as a JSON float, so 6 would become 6.0. Kernel sizes must be
         // integers by type, unlike channels, where 8.0 is accepted.
         for (auto& k : L0(c)["kernel_sizes"]) k = k.get<double>();
       },
       kNoMatch},
      {"kernel_sizes 22", 8, [](json& c) { L0(c)["kernel_sizes"].erase(22); }, kNoMatch},
      {"dilation differs", 3, [](json& c) { L0(c)["dilations"][15] = 12; }, kNoMatch},
      {"dilations unsigned", 3, [](json& c) { L0(c)["dilations"][6] = 239u; }, kMatch3},
      {"channels 8.0", 8, [](json& c) { L0(c)["channels"] = 8.0; }, kMatch8},
      {"channels 8.9 truncates", 8, [](json& c) { L0(c)["channels"] = 8.9; }, kMatch8},
      {"channels 1e300", 8, [](json& c) { L0(c)["channels"] = 1e300; L0(c)["bottleneck"] = 1e300; }, kNoMatch},
      {"channels 2^64-1", 8,
       [](json& c) {
         // Both fields get the same huge value, so the row does not fail merely because channels
         // and bottleneck differ. Narrowed to a signed 32-bit integer the value would wrap to -1,
         // which must not pass as a channel count.
         L0(c)["channels"] = UINT64_MAX;
         L0(c)["bottleneck"] = UINT64_MAX;
       },
       kNoMatch},
      {"channels 4/4", 8, [](json& c) { L0(c)["channels"] = 4; L0(c)["bottleneck"] = 4; }, kNoMatch},
      {"channels \"8\"", 8, [](json& c) { L0(c)["channels"] = "8"; }, kTypeError},
      {"layer array not an object", 8, [](json& c) { c["layers"][0] = 5; }, kTypeError},
      {"gating_mode string", 8, [](json& c) { L0(c)["gating_mode"] = "none"; }, kNoMatch},
      {"gating_mode 22", 8, [](json& c) { L0(c)["gating_mode"].erase(0); }, kNoMatch},
      {"gating_mode absent", 8, [](json& c) { L0(c).erase("gating_mode"); }, kMatch8},
      {"gating_mode gated", 8, [](json& c) { L0(c)["gating_mode"][3] = "gated"; }, kNoMatch},
      {"gated 1", 8, [](json& c) { L0(c)["gated"] = 1; }, kMatch8},
      {"gated true", 8, [](json& c) { L0(c)["gated"] = true; }, kNoMatch},
      {"gated false", 8, [](json& c) { L0(c)["gated"] = false; }, kMatch8},
      {"secondary 23 nulls", 8, [](json& c) { L0(c)["secondary_activation"] = json(std::vector<json>(23)); }, kMatch8},
      {"secondary 22 nulls", 8, [](json& c) { L0(c)["secondary_activation"] = json(std::vector<json>(22)); },
       kNoMatch},
      {"secondary Sigmoid", 8, [](json& c) { L0(c)["secondary_activation"] = "Sigmoid"; }, kNoMatch},
      {"FiLM {} (no active)", 8, [](json& c) { L0(c)["conv_pre_film"] = json::object(); }, kMatch8},
      {"FiLM active", 8, [](json& c) { L0(c)["head1x1_post_film"] = {{"active", true}}; }, kNoMatch},
      {"FiLM true", 8, [](json& c) { L0(c)["activation_post_film"] = true; }, kNoMatch},
      {"FiLM false", 8, [](json& c) { L0(c)["layer1x1_post_film"] = false; }, kMatch8},
      {"FiLM number", 8, [](json& c) { L0(c)["input_mixin_pre_film"] = 5; }, kNoMatch},
      {"head1x1 5", 8, [](json& c) { L0(c)["head1x1"] = 5; }, kMatch8},
      {"head1x1 active", 8, [](json& c) { L0(c)["head1x1"] = {{"active", true}, {"out_channels", 8}}; }, kNoMatch},
      {"head1x1 inactive", 8, [](json& c) { L0(c)["head1x1"] = {{"active", false}}; }, kMatch8},
      {"two layer arrays", 8, [](json& c) { c["layers"].push_back(c["layers"][0]); }, kNoMatch},
      {"root head object", 8, [](json& c) { c["head"] = json::object(); }, kNoMatch},
      {"root head null", 8, [](json& c) { c["head"] = nullptr; }, kMatch8},
      {"condition_dsp", 8, [](json& c) { c["condition_dsp"] = json::object(); }, kNoMatch},
      {"head_scale absent", 8, [](json& c) { c.erase("head_scale"); }, kNoMatch},
      {"head_scale string", 8, [](json& c) { c["head_scale"] = "0.5"; }, kNoMatch},
      {"head_scale integer", 8, [](json& c) { c["head_scale"] = 2; }, kMatch8},
      {"in_channels 2", 8, [](json& c) { c["in_channels"] = 2; }, kNoMatch},
      {"input_size absent", 8, [](json& c) { L0(c).erase("input_size"); }, kNoMatch},
      {"condition_size true", 8, [](json& c) { L0(c)["condition_size"] = true; }, kMatch8},
      {"head kernel 8", 8, [](json& c) { L0(c)["head"]["kernel_size"] = 8; }, kNoMatch},
      {"head dilation 2", 8, [](json& c) { L0(c)["head"]["head_dilation"] = 2; }, kNoMatch},
      {"head no bias", 8, [](json& c) { L0(c)["head"].erase("bias"); }, kNoMatch},
      {"head out 2", 8, [](json& c) { L0(c)["head"]["out_channels"] = 2; }, kNoMatch},
      {"legacy head_size", 8, [](json& c) { L0(c).erase("head"); L0(c)["head_size"] = 1; }, kNoMatch},
      {"groups_input 2", 8, [](json& c) { L0(c)["groups_input"] = 2; }, kNoMatch},
      {"groups_input_mixin 8", 8, [](json& c) { L0(c)["groups_input_mixin"] = 8; }, kNoMatch},
      {"slimmable {}", 8, [](json& c) { L0(c)["slimmable"] = json::object(); }, kNoMatch},
      {"slimmable null", 8, [](json& c) { L0(c)["slimmable"] = nullptr; }, kMatch8},
  };
  // clang-format on
  return cases;
}

TEST(A2Shape, MatcherCases) {
  for (const ShapeCase& c : shape_cases()) {
    // Each row starts from a fresh config, so edits never add up across rows.
    json config = a2test::config_json(c.channels);
    c.edit(config);
    // -1 is no channel count, so it shows whether the matcher wrote to the pointer. It must stay
    // -1 on a mismatch and also when the matcher throws.
    int32_t ch = -1;
    if (c.outcome == kTypeError) {
      EXPECT_THROW(matches_a2_shape(config, &ch), json::type_error) << c.name;
      EXPECT_EQ(ch, -1) << c.name;
      // The calls below are unguarded and would throw again for this row.
      continue;
    }
    const bool matched = matches_a2_shape(config, &ch);
    EXPECT_EQ(matched, c.outcome != kNoMatch) << c.name;
    EXPECT_EQ(ch, c.outcome == kMatch8 ? 8 : c.outcome == kMatch3 ? 3 : -1) << c.name;
    // The channel pointer is optional, and leaving it out must not change the verdict.
    EXPECT_EQ(matches_a2_shape(config), matched) << c.name;  // no pointer given
  }
}

TEST(A2Shape, Predicates) {
  // An empty array holds no offending entry, so it counts as all "none"; the same goes for the
  // null check below. The length of 23 is therefore not something these predicates enforce.
  EXPECT_TRUE(nam::a2::is_all_none_array(json::array()));
  EXPECT_TRUE(nam::a2::is_all_none_array(json{"none", "none"}));
  // The comparison is case-sensitive.
  EXPECT_FALSE(nam::a2::is_all_none_array(json{"none", "None"}));
  EXPECT_FALSE(nam::a2::is_all_none_array(json("none")));
  // The braces build an array with one null in it, not a null value, so this tests the element
  // type. The bare json() further down is the null value itself, which fails for not being an
  // array.
  EXPECT_FALSE(nam::a2::is_all_none_array(json{nullptr}));
  EXPECT_TRUE(nam::a2::is_all_null_array(json::array()));
  EXPECT_TRUE(nam::a2::is_all_null_array(json(std::vector<json>(3))));
  // Zero is a number and does not count as null.
  EXPECT_FALSE(nam::a2::is_all_null_array(json{nullptr, 0}));
  EXPECT_FALSE(nam::a2::is_all_null_array(json()));

  // One value of each kind that may stand under a FiLM key. The doubled braces make nested
  // objects, such as "on" holding {"active": true}.
  const json L = {{"null", nullptr},
                  {"false", false},
                  {"true", true},
                  {"empty", json::object()},
                  {"on", {{"active", true}}},
                  {"off", {{"active", false}}},
                  {"num", 0},
                  {"str", "x"}};
  // The key "absent" is deliberately not in L. An object without "active" is inactive, but a
  // number is not, even 0: being inactive is not the same as being falsy.
  const std::pair<const char*, bool> cases[] = {{"absent", true}, {"null", true},  {"false", true},
                                                {"true", false},  {"empty", true}, {"on", false},
                                                {"off", true},    {"num", false},  {"str", false}};
  for (const auto& c : cases) EXPECT_EQ(nam::a2::is_film_inactive(L, c.first), c.second) << c.first;
}

TEST(A2Shape, CreateFastConfig) {
  for (int ch : {3, 8}) {
    auto config = nam::a2::create_a2_fast_config(a2test::config_json(ch));
    // Points into the object owned by config, so it is valid only as long as config is.
    auto* fast = dynamic_cast<nam::a2::A2FastConfig*>(config.get());
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->eight_channels, ch == 8 ? 1 : 0);
    // 44100 differs from the 48000 used elsewhere here, so the check proves that the rate is
    // passed through. The prewarm length stays 6347 because it counts frames, not time.
    auto model = config->create(a2test::random_weights(ch, 3), 44100.0);
    EXPECT_EQ(model->expected_sample_rate(), 44100.0);
    EXPECT_EQ(model->prewarm_samples(), 6347);
  }
  // Without "bottleneck" the config no longer has the A2 shape. The direct factory has no general
  // model to fall back on, so it must throw, whereas the dispatch below picks another config type.
  json other = a2test::config_json(8);
  L0(other).erase("bottleneck");
  try {
    nam::a2::create_a2_fast_config(other);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "create_a2_fast_config: config does not match A2 shape");
  }
}

// The "WaveNet" parser: slimmable arrays first, then the A2 shape, then the
// general WaveNet.
TEST(A2Shape, WaveNetDispatch) {
  // Which config type the parser must return; kUnsupported means that it throws.
  enum Form { kFast3, kFast8, kGeneral, kSlimmable, kUnsupported };
  struct Case {
    const char* name;
    int channels;
    std::function<void(json&)> edit;
    Form form;
  };
  // The slimmable rows pin the order of the checks. An empty object names no method, so it is not
  // taken as slimmable, yet its presence rules out the A2 shape and the general parser gets it. A
  // known method selects the slimmable config, and an unknown one is an error instead of a fall
  // back to the general model.
  const Case cases[] = {
      {"A2 8", 8, [](json&) {}, kFast8},
      {"A2 3", 3, [](json&) {}, kFast3},
      {"no bottleneck", 8, [](json& c) { L0(c).erase("bottleneck"); }, kGeneral},
      {"slimmable {}", 3,
       [](json& c) {
         L0(c)["slimmable"] = json::object();
       },
       kGeneral},
      {"slimmable uniform", 8,
       [](json& c) {
         L0(c)["slimmable"] = {{"method", "slice_channels_uniform"}};
       },
       kSlimmable},
      {"slimmable unknown", 8,
       [](json& c) {
         L0(c)["slimmable"] = {{"method", "slice_channels"}};
       },
       kUnsupported},
  };
  for (const Case& c : cases) {
    json config = a2test::config_json(c.channels);
    c.edit(config);
    if (c.form == kUnsupported) {
      // The error must come from parsing itself, before a model is created or any weights are
      // seen.
      EXPECT_THROW(nam::parse_model_config("WaveNet", config, 48000.0), std::runtime_error) << c.name;
      continue;
    }
    auto parsed = nam::parse_model_config("WaveNet", config, 48000.0);
    // Null for the general and slimmable forms, so it is dereferenced only after the assertion in
    // the fast cases.
    auto* fast = dynamic_cast<nam::a2::A2FastConfig*>(parsed.get());
    switch (c.form) {
      case kFast3:
      case kFast8:
        ASSERT_NE(fast, nullptr) << c.name;
        EXPECT_EQ(fast->eight_channels, c.form == kFast8 ? 1 : 0) << c.name;
        break;
      case kGeneral:
        EXPECT_NE(dynamic_cast<nam::wavenet::WaveNetConfig*>(parsed.get()), nullptr) << c.name;
        break;
      // Only kSlimmable gets here, since kUnsupported has already left the loop body.
      default:
        EXPECT_NE(dynamic_cast<nam::slimmable_wavenet::SlimmableWavenetConfig*>(parsed.get()), nullptr) << c.name;
    }
  }
}

// An empty FiLM object counts as inactive here, though a general WaveNet reads
// it as active: the weights written for the FiLM network are then too many for
// the fast model, which must refuse them with a plain error.
TEST(A2Shape, InactiveLookingFilmFailsCleanly) {
  json config = a2test::config_json(8);
  L0(config)["conv_pre_film"] = json::object();
  // Creating the config must succeed, because the matcher takes the empty object as inactive. The
  // mismatch can only show once the weights are counted.
  auto fast = nam::a2::create_a2_fast_config(config);
  // A shift-and-scale FiLM of the layer input: 2 x 8 weights and 16 biases per layer.
  std::vector<float> weights(static_cast<size_t>(a2test::weight_count(8) + 23 * 32), 0.01f);
  // The weight vector is 23 x 32 = 736 entries longer than the fast model consumes, and that
  // surplus is the number in the message. An exception of a type other than std::runtime_error
  // would escape the handler and fail the test.
  try {
    fast->create(weights, 48000.0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "A2FastModel: weight stream has 736 trailing bytes");
  }
}

}  // namespace
