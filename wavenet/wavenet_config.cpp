/*
 * Turns the JSON configuration of a WaveNet into checked parameters and builds the model from
 * them. parse_wavenet_config creates the optional condition model first, then has
 * parse_layer_array read each layer array, then reads the optional head, whose input width comes
 * from the last array. Settings given once for a whole array are expanded to one entry per
 * dilation, so the LayerArrayParams constructor receives parallel lists; it checks their lengths
 * and the numeric ranges. WaveNetConfig::create finally hands the result to WaveNet and gives away
 * the condition model in doing so.
 */
#include "wavenet/wavenet_config.h"
#include "engine/stream_text.h"

#include <stdexcept>
#include <utility>

#include "engine/dsp.h"
#include "engine/json_integer.h"
#include "engine/model_data.h"
#include "engine/nam_file.h"
#include "wavenet/wavenet.h"

namespace nam::wavenet {

namespace {

using nlohmann::json;

// The text passed in starts with its own colon, giving messages such as "Layer array 2: 'head'
// must be a JSON object".
[[noreturn]] void array_error(size_t index, const std::string& what) {
  throw std::runtime_error(stream_text("Layer array ", index, what));
}

void check_at_least(const char* field, int value, int minimum) {
  if (value < minimum)
    throw std::invalid_argument(stream_text("LayerArrayParams: ", field, " (", value, ") must be >= ", minimum));
}

// Sizes, counts, dilations and groups: JSON integers within 32 bits only (a
// float, a boolean or a huge number is not silently converted).
// `where` prefixes the key in messages ("Layer array 0: ", "WaveNet config: ").
int integer_or(const json& object, const std::string& where, const char* key, int fallback) {
  // The fallback covers an absent key only. A key that is present with null or another unsuitable
  // value still goes through json_integer.
  return object.contains(key) ? json_integer(object.at(key), where + key) : fallback;
}
// get_ref throws when the value is not an array, so a scalar or a null is refused instead of being
// read as a list.
std::vector<int> integer_list(const json& list, const std::string& what) {
  std::vector<int> values;
  for (const json& v : list.get_ref<const json::array_t&>()) values.push_back(json_integer(v, what));
  return values;
}

// An absent key and a literal false both give the default parameters. An object is active unless
// it says otherwise, so an empty object means active, with shift and one group. A bare true is
// refused, because value() throws on anything but an object.
FiLMParams film_params(const json& layer_array, const std::string& key, const std::string& where) {
  if (!layer_array.contains(key)) return {};
  const json& v = layer_array.at(key);
  if (v == json(false)) return {};
  FiLMParams p;
  p.active = v.value("active", true);
  p.shift = v.value("shift", true);
  p.groups = integer_or(v, where + key + ".", "groups", 1);
  return p;
}

ActivationConfig sigmoid_config() {
  ActivationConfig c;
  c.type = activations::ActivationType::Sigmoid;
  return c;
}

// Steps A to Q for one layer-array object (a copy: absent required members read
// as null through operator[]).
LayerArrayParams parse_layer_array(json la, size_t i) {
  const std::string where = stream_text("Layer array ", i, ": ");
  const int groups_input = integer_or(la, where, "groups_input", 1);
  const int groups_input_mixin = integer_or(la, where, "groups_input_mixin", 1);
  const int channels = json_integer(la["channels"], where + "channels");
  // The bottleneck defaults to the channel count, so channels has to be read first.
  const int bottleneck = integer_or(la, where, "bottleneck", channels);

  Layer1x1Params layer1x1;
  // The object may be left out, but once present it must carry both members, since at() throws for
  // a missing one.
  if (la.contains("layer1x1")) {
    const json& l = la["layer1x1"];
    layer1x1.active = l.at("active").get<bool>();
    layer1x1.groups = json_integer(l.at("groups"), where + "layer1x1.groups");
  }

  const int input_size = json_integer(la["input_size"], where + "input_size");
  const int condition_size = json_integer(la["condition_size"], where + "condition_size");

  // Two spellings are accepted. The legacy pair head_size and head_bias keeps the kernel size and
  // dilation of 1 set here; a head object states its kernel size itself and may add a dilation. A
  // null head counts as absent and selects the legacy form, where both keys are required.
  int head_size = 0;
  int head_dilation = 1;
  int head_kernel_size = 1;
  bool head_bias = false;
  if (!la.contains("head") || la["head"].is_null()) {
    if (!la.contains("head_size"))
      array_error(i,
                  ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
                  "'head_bias'");
    head_size = json_integer(la["head_size"], where + "head_size");
    head_bias = la.at("head_bias").get<bool>();
  } else {
    const json& h = la["head"];
    if (!h.is_object()) array_error(i, ": 'head' must be a JSON object");
    head_size = json_integer(h.at("out_channels"), where + "head.out_channels");
    if (h.contains("head_dilation")) head_dilation = json_integer(h.at("head_dilation"), where + "head.head_dilation");
    head_kernel_size = json_integer(h.at("kernel_size"), where + "head.kernel_size");
    head_bias = h.at("bias").get<bool>();
    // The LayerArrayParams constructor repeats this test, but only here can the message name the
    // array index.
    if (head_kernel_size < 1) array_error(i, ": head.kernel_size must be >= 1");
  }

  // The number of dilations is the number of layers in this array, and every per-layer list below
  // must come out at this length. Only the count is taken now; the entries are converted near the
  // end.
  const size_t n = la.contains("dilations") ? la["dilations"].size() : 0;

  std::vector<int> kernel_sizes;
  const bool has_kernel_size = la.contains("kernel_size");
  const bool has_kernel_sizes = la.contains("kernel_sizes");
  if (has_kernel_size && has_kernel_sizes)
    array_error(i, ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
  if (has_kernel_sizes) {
    const json& ks = la["kernel_sizes"];
    if (!ks.is_array()) array_error(i, ": kernel_sizes must be an array");
    kernel_sizes = integer_list(ks, where + "kernel_sizes");
    if (kernel_sizes.size() != n)
      array_error(
          i, stream_text(": kernel_sizes array size (", kernel_sizes.size(), ") must match dilations size (", n, ")"));
  } else {
    if (!has_kernel_size) array_error(i, ": either kernel_size (int) or kernel_sizes (array) must be provided");
    // One kernel size serves all layers: kernel_size 3 with dilations [1, 2, 4] becomes [3, 3, 3].
    kernel_sizes.assign(n, json_integer(la["kernel_size"], where + "kernel_size"));
  }

  std::vector<ActivationConfig> activation_configs;
  // An array gives one activation per layer. Any other value, such as a name or an object, is
  // parsed once and copied to every layer.
  if (la.contains("activation") && la["activation"].is_array()) {
    for (const json& a : la["activation"]) activation_configs.push_back(ActivationConfig::from_json(a));
    if (activation_configs.size() != n)
      array_error(i, stream_text(": activation array size (", activation_configs.size(),
                                 ") must match dilations size (", n, ")"));
  } else {
    activation_configs.assign(n, ActivationConfig::from_json(la["activation"]));
  }

  std::vector<GatingMode> gating_modes;
  std::vector<ActivationConfig> secondary;
  const ActivationConfig blank;
  const bool has_secondary = la.contains("secondary_activation");
  // Without gating_mode the older boolean "gated" decides for the whole array, and a gated array
  // takes a sigmoid as its secondary activation. The secondary_activation key is not consulted in
  // this branch.
  if (!la.contains("gating_mode")) {
    const bool gated = la.contains("gated") && la["gated"].get<bool>();
    gating_modes.assign(n, gated ? GatingMode::gated : GatingMode::none);
    secondary.assign(n, gated ? sigmoid_config() : blank);
  } else if (la["gating_mode"].is_array()) {
    const json& modes = la["gating_mode"];
    // Each pass adds one entry to both lists, so index k means the same layer in each. A
    // secondary_activation array is indexed by layer, not by gated layer: with modes ["none",
    // "gated"] layer 0 gets a blank and skips entry 0, and layer 1 takes entry 1.
    for (size_t k = 0; k < modes.size(); ++k) {
      const GatingMode mode = parse_gating_mode(modes[k].get<std::string>());
      gating_modes.push_back(mode);
      if (mode == GatingMode::none) {
        secondary.push_back(blank);
      } else if (!has_secondary) {
        secondary.push_back(sigmoid_config());
      } else if (la["secondary_activation"].is_array()) {
        const json& s = la["secondary_activation"];
        // Must precede s[k]: operator[] on a const JSON array does no bounds check.
        if (s.size() < k + 1) array_error(i, stream_text(": secondary_activation array size must be at least ", k + 1));
        secondary.push_back(ActivationConfig::from_json(s[k]));
      } else {
        secondary.push_back(ActivationConfig::from_json(la["secondary_activation"]));
      }
    }
    if (gating_modes.size() != n)
      array_error(
          i, stream_text(": gating_mode array size (", gating_modes.size(), ") must match dilations size (", n, ")"));
    // The test inside the loop only sees layers that use a secondary activation. This one also
    // catches an array that is too long, or one that is short only where the trailing modes are
    // "none".
    if (has_secondary && la["secondary_activation"].is_array() && la["secondary_activation"].size() != n)
      array_error(i, stream_text(": secondary_activation array size (", la["secondary_activation"].size(),
                                 ") must match dilations size (", n, ")"));
  } else {
    // A single mode applies to all layers, and the secondary activation is then parsed as one
    // value and copied as well.
    const GatingMode mode = parse_gating_mode(la["gating_mode"].get<std::string>());
    gating_modes.assign(n, mode);
    if (mode == GatingMode::none)
      secondary.assign(n, blank);
    else if (!has_secondary)
      secondary.assign(n, sigmoid_config());
    else
      secondary.assign(n, ActivationConfig::from_json(la["secondary_activation"]));
  }

  Head1x1Params head1x1;
  // Set before the object is looked at, so a configuration without head1x1 still carries a valid
  // width.
  head1x1.out_channels = channels;
  if (la.contains("head1x1")) {
    const json& h = la["head1x1"];
    head1x1.active = h.at("active").get<bool>();
    head1x1.out_channels = json_integer(h.at("out_channels"), where + "head1x1.out_channels");
    head1x1.groups = json_integer(h.at("groups"), where + "head1x1.groups");
  }

  const FiLMParams conv_pre_film = film_params(la, "conv_pre_film", where);
  const FiLMParams conv_post_film = film_params(la, "conv_post_film", where);
  const FiLMParams input_mixin_pre_film = film_params(la, "input_mixin_pre_film", where);
  const FiLMParams input_mixin_post_film = film_params(la, "input_mixin_post_film", where);
  const FiLMParams activation_pre_film = film_params(la, "activation_pre_film", where);
  const FiLMParams activation_post_film = film_params(la, "activation_post_film", where);
  const FiLMParams layer1x1_post_film = film_params(la, "layer1x1_post_film", where);
  const FiLMParams head1x1_post_film = film_params(la, "head1x1_post_film", where);

  // The layer1x1 post FiLM acts on the result of the 1x1 stage, so it is refused when that stage
  // is switched off.
  if (layer1x1_post_film.active && !layer1x1.active)
    array_error(i, ": layer1x1_post_film cannot be active when layer1x1.active is false");

  // A missing "dilations" key reads as null here and makes integer_list throw, so the count of 0
  // taken above never gets as far as a finished parameter set.
  const std::vector<int> dilations = integer_list(la["dilations"], where + "dilations");

  // The arguments are positional, with long runs of the same type (seven ints at the start, eight
  // FiLMParams at the end). Swapping two of them still compiles, so the order must be kept in step
  // with the constructor.
  return LayerArrayParams(input_size, condition_size, head_size, head_dilation, head_kernel_size, channels, bottleneck,
                          kernel_sizes, dilations, activation_configs, gating_modes, head_bias, groups_input,
                          groups_input_mixin, layer1x1, head1x1, secondary, conv_pre_film, conv_post_film,
                          input_mixin_pre_film, input_mixin_post_film, activation_pre_film, activation_post_film,
                          layer1x1_post_film, head1x1_post_film);
}

}  // namespace

// Copies everything first and validates afterwards, so an object that finishes construction has
// satisfied every check below. The parameter names hide the members, so the body tests the
// arguments, which hold the same values. Failures here are std::invalid_argument, whereas the
// parser's own checks throw std::runtime_error.
LayerArrayParams::LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation,
                                   int head_kernel_size, int channels, int bottleneck,
                                   const std::vector<int>& kernel_sizes, const std::vector<int>& dilations,
                                   const std::vector<ActivationConfig>& activation_configs,
                                   const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                                   int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                                   const std::vector<ActivationConfig>& secondary_activation_configs,
                                   FiLMParams conv_pre_film, FiLMParams conv_post_film, FiLMParams input_mixin_pre_film,
                                   FiLMParams input_mixin_post_film, FiLMParams activation_pre_film,
                                   FiLMParams activation_post_film, FiLMParams layer1x1_post_film,
                                   FiLMParams head1x1_post_film)
    : input_size(input_size),
      condition_size(condition_size),
      head_size(head_size),
      head_dilation(head_dilation),
      head_kernel_size(head_kernel_size),
      channels(channels),
      bottleneck(bottleneck),
      kernel_sizes(kernel_sizes),
      dilations(dilations),
      activation_configs(activation_configs),
      gating_modes(gating_modes),
      head_bias(head_bias),
      groups_input(groups_input),
      groups_input_mixin(groups_input_mixin),
      layer1x1(layer1x1),
      head1x1(head1x1),
      secondary_activation_configs(secondary_activation_configs),
      conv_pre_film(conv_pre_film),
      conv_post_film(conv_post_film),
      input_mixin_pre_film(input_mixin_pre_film),
      input_mixin_post_film(input_mixin_post_film),
      activation_pre_film(activation_pre_film),
      activation_post_film(activation_post_film),
      layer1x1_post_film(layer1x1_post_film),
      head1x1_post_film(head1x1_post_film) {
  if (head_kernel_size < 1) throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
  // Together with the length comparison below this also rules out empty dilations, so an array has
  // at least one layer.
  if (kernel_sizes.empty()) throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
  const size_t d = dilations.size();
  // The lists run in parallel, one entry per layer, with dilations as the reference. With 3
  // dilations and 2 gating modes the third check throws.
  auto check_size = [d](const char* what, size_t size) {
    if (d != size)
      throw std::invalid_argument(
          stream_text("LayerArrayParams: dilations size (", d, ") must match ", what, " size (", size, ")"));
  };
  check_size("kernel_sizes", kernel_sizes.size());
  check_size("activation_configs", activation_configs.size());
  check_size("gating_modes", gating_modes.size());
  check_size("secondary_activation_configs", secondary_activation_configs.size());

  // Sizes from a file reach matrix shapes and history offsets: a 0-row or
  // negative shape, or a negative dilation, would make the products and the
  // history copies run outside their matrices.
  check_at_least("input_size", input_size, 1);
  check_at_least("condition_size", condition_size, 1);
  check_at_least("head_size", head_size, 1);
  // Unlike the sizes, a dilation may be 0, both here and in the per-layer list.
  check_at_least("head_dilation", head_dilation, 0);
  check_at_least("channels", channels, 1);
  check_at_least("bottleneck", bottleneck, 1);
  // Indexing kernel_sizes up to d relies on the length checks above having passed.
  for (size_t k = 0; k < d; ++k) {
    if (kernel_sizes[k] < 1)
      throw std::invalid_argument(
          stream_text("LayerArrayParams: kernel_sizes[", k, "] (", kernel_sizes[k], ") must be >= 1"));
    if (dilations[k] < 0)
      throw std::invalid_argument(
          stream_text("LayerArrayParams: dilations[", k, "] (", dilations[k], ") must be >= 0"));
  }
  // The width is checked only for an active stage; an inactive one may carry any value.
  if (head1x1.active) check_at_least("head1x1.out_channels", head1x1.out_channels, 1);
}

// The match is exact and case-sensitive, so "Gated" throws.
GatingMode parse_gating_mode(const std::string& value) {
  if (value == "none") return GatingMode::none;
  if (value == "gated") return GatingMode::gated;
  if (value == "blended") return GatingMode::blended;
  throw std::runtime_error("Invalid gating_mode: " + value);
}

WaveNetConfig parse_wavenet_config(const nlohmann::json& config, double expected_sample_rate) {
  WaveNetConfig result;

  // An explicit null means the same as leaving the key out.
  if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null()) {
    ModelData data;
    result.condition_dsp = create_model_from_json(config.at("condition_dsp"), data);
    const double rate = result.condition_dsp->expected_sample_rate();
    // The two rates are compared exactly, since the condition model runs frame by frame alongside
    // the WaveNet and has no resampling step between them. Equal values pass whatever they are,
    // including when both are the same negative number.
    if (rate != expected_sample_rate)
      throw std::runtime_error(stream_text("Condition DSP expected sample rate (", rate,
                                           ") doesn't match WaveNet expected sample rate (", expected_sample_rate,
                                           "!\n"));
  }

  const nlohmann::json& layers = config.at("layers");
  for (size_t i = 0; i < layers.size(); ++i) result.layer_arrays.push_back(parse_layer_array(layers.at(i), i));

  // with_head is derived from the presence of a non-null head, and the block below fills
  // result.head in the same case, so the two agree as the WaveNet constructor demands.
  result.with_head = config.contains("head") && !config.at("head").is_null();
  // The key is required even though the WaveNet constructor later overwrites the value with the
  // last weight.
  result.head_scale = config.at("head_scale").get<float>();
  result.in_channels = integer_or(config, "WaveNet config: ", "in_channels", 1);
  // Has to come before back() is called on the list below.
  if (result.layer_arrays.empty()) throw std::runtime_error("WaveNet config requires at least one layer array");

  if (result.with_head) {
    const nlohmann::json& h = config.at("head");
    const int last_head_size = result.layer_arrays.back().head_size;
    // The head's in_channels is optional and serves only as a cross-check. The value used is the
    // last array's head_size: if that is 8, then 8, null or no key at all is accepted and 4
    // throws.
    if (h.contains("in_channels") && !h.at("in_channels").is_null()) {
      const int in = json_integer(h.at("in_channels"), "WaveNet config: head.in_channels");
      if (in != last_head_size)
        throw std::runtime_error(stream_text("WaveNet config: head.in_channels (", in,
                                             ") must equal last layer's head_size (", last_head_size, ")"));
    }
    HeadConfig& head = result.head.emplace();
    head.in_channels = last_head_size;
    head.channels = json_integer(h.at("channels"), "WaveNet config: head.channels");
    head.out_channels = json_integer(h.at("out_channels"), "WaveNet config: head.out_channels");
    head.kernel_sizes = integer_list(h.at("kernel_sizes"), "WaveNet config: head.kernel_sizes");
    head.activation = ActivationConfig::from_json(h.at("activation"));
    if (head.kernel_sizes.empty()) throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
  }
  return result;
}

WaveNetConfig::~WaveNetConfig() = default;

// Meant for one call per configuration: the condition model moves into the new WaveNet, so a
// second call would pass a null one. The head is merely bound to a const reference and copied from
// there. The weights stay alive for the whole constructor call, which is when they are read.
std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sample_rate) {
  return std::make_unique<WaveNet>(in_channels, layer_arrays, with_head, std::move(head), weights,
                                   std::move(condition_dsp), head_scale, sample_rate);
}

}  // namespace nam::wavenet
