/*
 * Decides whether a JSON "config" object describes the one layout the fused kernel can run, and
 * turns a match into a model configuration. matches_a2_shape walks from the root to the single
 * layer array and its nested objects, and the first mismatch ends the walk with false. The readers
 * above it supply a fallback for a missing member, and the fallback each check passes decides
 * whether absence is accepted. create_a2_fast_config turns false into an exception and otherwise
 * keeps only the channel choice, from which A2FastConfig::create later picks the model type.
 */
#include "wavenet/a2_shape.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "wavenet/a2_fast_model.h"

namespace nam {
namespace a2 {

// Indexed by layer. An edit here changes both which configs match and the geometry the fast model
// runs, and the kernel accepts only sizes 6 and 15.
const int32_t a2_kernel_sizes[kA2Layers] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
// A layer looks back (kernel size - 1) * dilation frames: layer 6 reaches 5 * 239 = 1195, layer 15
// reaches 14 * 13 = 182.
const int32_t a2_dilations[kA2Layers] = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                         101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

namespace {

using json = nlohmann::json;

// A member holding null still counts as present; use absent_or_null where null should mean
// missing.
bool present(const json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

bool absent_or_null(const json& obj, const char* key) {
  if (!present(obj, key)) return true;
  return obj.at(key).is_null();
}

// Integer conversion of a member: booleans, integers and floats (truncated).
// Out-of-range floats saturate (they can never equal a shape constant); other
// kinds fail with the JSON library's own type error.
int64_t int_value(const json& obj, const char* key, int64_t fallback) {
  // Reached, for example, when the sole element of "layers" is a number: the caller gets an
  // exception, not a false.
  if (!obj.is_object()) return obj.value(key, static_cast<int>(fallback));  // throws
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  const json& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Tested before is_number_integer, which is also true for unsigned values; clamping keeps a
  // value above the int64 maximum from turning negative.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Casting NaN or an out-of-range double to an integer is undefined, so these three tests must
    // precede the cast. The bound 9.2e18 lies just under 2^63 (about 9.223e18).
    if (std::isnan(d)) return std::numeric_limits<int64_t>::min();
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  // An explicit null also ends here, so it throws where a missing member would give the fallback.
  return v.get<int>();  // throws the library's type error
}

float float_value(const json& obj, const char* key, float fallback) {
  if (!obj.is_object()) return obj.value(key, fallback);  // throws
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  const json& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
  if (v.is_number()) return static_cast<float>(v.get<double>());
  return v.get<float>();  // throws
}

// A member that is present but not a boolean throws; only a missing one gives the fallback.
bool bool_value(const json& obj, const char* key, bool fallback) { return obj.value(key, fallback); }

// An array of exactly 23 elements, each stored as an integer equal to the table.
bool matches_int_table(const json& obj, const char* key, const int32_t* table) {
  if (!present(obj, key)) return false;
  const json& arr = obj.at(key);
  if (!arr.is_array() || arr.size() != static_cast<size_t>(kA2Layers)) return false;
  for (int i = 0; i < kA2Layers; ++i) {
    const json& e = arr[static_cast<size_t>(i)];
    // Each signedness is compared in its own 64-bit type, so no large value can wrap onto a table
    // entry. A float such as 6.0 is refused, unlike in int_value.
    if (e.is_number_unsigned()) {
      if (e.get<uint64_t>() != static_cast<uint64_t>(table[i])) return false;
    } else if (e.is_number_integer()) {
      if (e.get<int64_t>() != static_cast<int64_t>(table[i])) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool matches_activations(const json& layer_array) {
  if (!present(layer_array, "activation")) return false;
  const json& arr = layer_array.at("activation");
  if (!arr.is_array() || arr.size() != static_cast<size_t>(kA2Layers)) return false;
  for (const json& a : arr) {
    if (!a.is_object()) return false;
    if (a.value("type", std::string()) != "LeakyReLU") return false;
    // A missing slope reads as 0, which is 0.01 away from the required value and so fails the
    // tolerance below.
    const float slope = float_value(a, "negative_slope", 0.0f);
    if (std::fabs(slope - 0.01f) > 1e-7f) return false;
  }
  return true;
}

// Needed beside the all-none and all-null tests, which accept an empty array.
bool sized_23(const json& v) { return v.size() == static_cast<size_t>(kA2Layers); }

const char* const kFilmKeys[] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                 "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                 "layer1x1_post_film",    "head1x1_post_film"};

}  // namespace

bool is_all_none_array(const json& value) {
  if (!value.is_array()) return false;
  for (const json& e : value) {
    // The kind is tested first because get_ref throws on a value that is not a string.
    if (!e.is_string() || e.get_ref<const std::string&>() != "none") return false;
  }
  return true;
}

bool is_all_null_array(const json& value) {
  if (!value.is_array()) return false;
  for (const json& e : value) {
    if (!e.is_null()) return false;
  }
  return true;
}

bool is_film_inactive(const json& layer_array, const char* key) {
  if (!present(layer_array, key)) return true;
  const json& v = layer_array.at(key);
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_object()) return !bool_value(v, "active", false);
  return false;
}

bool matches_a2_shape(const json& config, int32_t* channels) {
  // Root object.
  if (!present(config, "layers")) return false;
  const json& layers = config.at("layers");
  if (!layers.is_array() || layers.size() != 1) return false;
  const json& L = layers[0];
  if (!absent_or_null(config, "head")) return false;
  if (!absent_or_null(config, "condition_dsp")) return false;
  // Only the presence and kind of the scale are checked; its value does not affect the match.
  if (!present(config, "head_scale") || !config.at("head_scale").is_number()) return false;
  if (int_value(config, "in_channels", 1) != 1) return false;

  // The layer array.
  if (int_value(L, "input_size", 0) != 1) return false;
  if (int_value(L, "condition_size", 0) != 1) return false;
  const int64_t ch = int_value(L, "channels", 0);
  // With both members missing this compares 0 with 0 and passes; the next line then rejects 0.
  if (int_value(L, "bottleneck", 0) != ch) return false;
  if (ch != 8 && ch != 3) return false;
  if (!matches_int_table(L, "kernel_sizes", a2_kernel_sizes)) return false;
  if (!matches_int_table(L, "dilations", a2_dilations)) return false;
  if (!matches_activations(L)) return false;
  if (!absent_or_null(L, "gating_mode")) {
    const json& g = L.at("gating_mode");
    if (!is_all_none_array(g) || !sized_23(g)) return false;
  }
  if (present(L, "gated")) {
    const json& g = L.at("gated");
    if (g.is_boolean() && g.get<bool>()) return false;
  }
  if (!absent_or_null(L, "secondary_activation")) {
    const json& s = L.at("secondary_activation");
    if (!is_all_null_array(s) || !sized_23(s)) return false;
  }
  if (present(L, "head1x1")) {
    const json& h = L.at("head1x1");
    if (h.is_object() && bool_value(h, "active", false)) return false;
  }
  if (!present(L, "layer1x1")) return false;
  {
    const json& l = L.at("layer1x1");
    if (!l.is_object()) return false;
    if (!bool_value(l, "active", false)) return false;
    if (int_value(l, "groups", 1) != 1) return false;
  }
  if (!present(L, "head")) return false;
  {
    const json& h = L.at("head");
    if (!h.is_object()) return false;
    if (int_value(h, "out_channels", 0) != 1) return false;
    // Must agree with kA2HeadTaps, which sizes the kernel's head weights.
    if (int_value(h, "kernel_size", 0) != 16) return false;
    if (int_value(h, "head_dilation", 1) != 1) return false;
    if (!bool_value(h, "bias", false)) return false;
  }
  for (const char* key : kFilmKeys) {
    if (!is_film_inactive(L, key)) return false;
  }
  if (int_value(L, "groups_input", 1) != 1) return false;
  if (int_value(L, "groups_input_mixin", 1) != 1) return false;
  if (!absent_or_null(L, "slimmable")) return false;

  // Written only after every check has passed; ch is 3 or 8 here, so narrowing loses nothing.
  if (channels != nullptr) *channels = static_cast<int32_t>(ch);
  return true;
}

std::unique_ptr<DSP> A2FastConfig::create(std::vector<float> weights, double sample_rate) {
  // The list is released before returning, also when the build fails.
  std::vector<float> owned = std::move(weights);
  if (eight_channels != 0) return std::make_unique<A2FastModel<8>>(std::move(owned), sample_rate);
  return std::make_unique<A2FastModel<3>>(std::move(owned), sample_rate);
}

std::unique_ptr<ModelConfig> create_a2_fast_config(const json& config) {
  int32_t ch = 0;
  // JSON type errors leave through this call unchanged, so callers can see them as well as the
  // runtime_error below.
  if (!matches_a2_shape(config, &ch)) {
    throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
  }
  // A match leaves ch at 3 or 8, so "not 3" means 8.
  return std::make_unique<A2FastConfig>(ch != 3);
}

}  // namespace a2
}  // namespace nam
