#include "wavenet/wavenet_config.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "engine/dsp.h"
#include "engine/model_data.h"
#include "engine/nam_file.h"
#include "wavenet/wavenet.h"

namespace nam::wavenet {

namespace {

using nlohmann::json;

// Joins the pieces the way a default output stream writes them.
template <typename... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

[[noreturn]] void array_error(size_t index, const std::string& what) {
  throw std::runtime_error(text("Layer array ", index, what));
}

void check_at_least(const char* field, int value, int minimum) {
  if (value < minimum)
    throw std::invalid_argument(text("LayerArrayParams: ", field, " (", value, ") must be >= ", minimum));
}

ActivationConfig sigmoid_config() {
  ActivationConfig c;
  c.type = activations::ActivationType::Sigmoid;
  return c;
}

// Steps A to Q for one layer-array object (a copy: absent required members read
// as null through operator[]).
LayerArrayParams parse_layer_array(json la, size_t i) {
  const int groups_input = la.value("groups_input", 1);
  const int groups_input_mixin = la.value("groups_input_mixin", 1);
  const int channels = la["channels"].get<int>();
  const int bottleneck = la.value("bottleneck", channels);

  Layer1x1Params layer1x1;
  if (la.contains("layer1x1")) {
    const json& l = la["layer1x1"];
    layer1x1.active = l.at("active").get<bool>();
    layer1x1.groups = l.at("groups").get<int>();
  }

  const int input_size = la["input_size"].get<int>();
  const int condition_size = la["condition_size"].get<int>();

  int head_size = 0;
  int head_dilation = 1;
  int head_kernel_size = 1;
  bool head_bias = false;
  if (!la.contains("head") || la["head"].is_null()) {
    if (!la.contains("head_size"))
      array_error(i, ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
                     "'head_bias'");
    head_size = la["head_size"].get<int>();
    head_bias = la.at("head_bias").get<bool>();
  } else {
    const json& h = la["head"];
    if (!h.is_object()) array_error(i, ": 'head' must be a JSON object");
    head_size = h.at("out_channels").get<int>();
    if (h.contains("head_dilation")) head_dilation = h.at("head_dilation").get<int>();
    head_kernel_size = h.at("kernel_size").get<int>();
    head_bias = h.at("bias").get<bool>();
    if (head_kernel_size < 1) array_error(i, ": head.kernel_size must be >= 1");
  }

  const size_t n = la.contains("dilations") ? la["dilations"].size() : 0;

  std::vector<int> kernel_sizes;
  const bool has_kernel_size = la.contains("kernel_size");
  const bool has_kernel_sizes = la.contains("kernel_sizes");
  if (has_kernel_size && has_kernel_sizes)
    array_error(i, ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
  if (has_kernel_sizes) {
    const json& ks = la["kernel_sizes"];
    if (!ks.is_array()) array_error(i, ": kernel_sizes must be an array");
    for (const json& k : ks) kernel_sizes.push_back(k.get<int>());
    if (kernel_sizes.size() != n)
      array_error(i, text(": kernel_sizes array size (", kernel_sizes.size(), ") must match dilations size (", n, ")"));
  } else {
    if (!has_kernel_size) array_error(i, ": either kernel_size (int) or kernel_sizes (array) must be provided");
    kernel_sizes.assign(n, la["kernel_size"].get<int>());
  }

  std::vector<ActivationConfig> activation_configs;
  if (la.contains("activation") && la["activation"].is_array()) {
    for (const json& a : la["activation"]) activation_configs.push_back(ActivationConfig::from_json(a));
    if (activation_configs.size() != n)
      array_error(i, text(": activation array size (", activation_configs.size(), ") must match dilations size (", n,
                          ")"));
  } else {
    activation_configs.assign(n, ActivationConfig::from_json(la["activation"]));
  }

  std::vector<GatingMode> gating_modes;
  std::vector<ActivationConfig> secondary;
  const ActivationConfig blank;
  const bool has_secondary = la.contains("secondary_activation");
  if (!la.contains("gating_mode")) {
    const bool gated = la.contains("gated") && la["gated"].get<bool>();
    gating_modes.assign(n, gated ? GatingMode::gated : GatingMode::none);
    secondary.assign(n, gated ? sigmoid_config() : blank);
  } else if (la["gating_mode"].is_array()) {
    const json& modes = la["gating_mode"];
    for (size_t k = 0; k < modes.size(); ++k) {
      const GatingMode mode = parse_gating_mode(modes[k].get<std::string>());
      gating_modes.push_back(mode);
      if (mode == GatingMode::none) {
        secondary.push_back(blank);
      } else if (!has_secondary) {
        secondary.push_back(sigmoid_config());
      } else if (la["secondary_activation"].is_array()) {
        const json& s = la["secondary_activation"];
        if (s.size() < k + 1) array_error(i, text(": secondary_activation array size must be at least ", k + 1));
        secondary.push_back(ActivationConfig::from_json(s[k]));
      } else {
        secondary.push_back(ActivationConfig::from_json(la["secondary_activation"]));
      }
    }
    if (gating_modes.size() != n)
      array_error(i, text(": gating_mode array size (", gating_modes.size(), ") must match dilations size (", n, ")"));
    if (has_secondary && la["secondary_activation"].is_array() && la["secondary_activation"].size() != n)
      array_error(i, text(": secondary_activation array size (", la["secondary_activation"].size(),
                          ") must match dilations size (", n, ")"));
  } else {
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
  head1x1.out_channels = channels;
  if (la.contains("head1x1")) {
    const json& h = la["head1x1"];
    head1x1.active = h.at("active").get<bool>();
    head1x1.out_channels = h.at("out_channels").get<int>();
    head1x1.groups = h.at("groups").get<int>();
  }

  const FiLMParams conv_pre_film = parse_film_params(la, "conv_pre_film");
  const FiLMParams conv_post_film = parse_film_params(la, "conv_post_film");
  const FiLMParams input_mixin_pre_film = parse_film_params(la, "input_mixin_pre_film");
  const FiLMParams input_mixin_post_film = parse_film_params(la, "input_mixin_post_film");
  const FiLMParams activation_pre_film = parse_film_params(la, "activation_pre_film");
  const FiLMParams activation_post_film = parse_film_params(la, "activation_post_film");
  const FiLMParams layer1x1_post_film = parse_film_params(la, "layer1x1_post_film");
  const FiLMParams head1x1_post_film = parse_film_params(la, "head1x1_post_film");

  if (layer1x1_post_film.active && !layer1x1.active)
    array_error(i, ": layer1x1_post_film cannot be active when layer1x1.active is false");

  const std::vector<int> dilations = la["dilations"].get<std::vector<int>>();

  return LayerArrayParams(input_size, condition_size, head_size, head_dilation, head_kernel_size, channels, bottleneck,
                          kernel_sizes, dilations, activation_configs, gating_modes, head_bias, groups_input,
                          groups_input_mixin, layer1x1, head1x1, secondary, conv_pre_film, conv_post_film,
                          input_mixin_pre_film, input_mixin_post_film, activation_pre_film, activation_post_film,
                          layer1x1_post_film, head1x1_post_film);
}

}  // namespace

LayerArrayParams::LayerArrayParams(
    int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size, int channels,
    int bottleneck, const std::vector<int>& kernel_sizes, const std::vector<int>& dilations,
    const std::vector<ActivationConfig>& activation_configs, const std::vector<GatingMode>& gating_modes,
    bool head_bias, int groups_input, int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
    const std::vector<ActivationConfig>& secondary_activation_configs, FiLMParams conv_pre_film,
    FiLMParams conv_post_film, FiLMParams input_mixin_pre_film, FiLMParams input_mixin_post_film,
    FiLMParams activation_pre_film, FiLMParams activation_post_film, FiLMParams layer1x1_post_film,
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
  if (kernel_sizes.empty()) throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
  const size_t d = dilations.size();
  auto check_size = [d](const char* what, size_t size) {
    if (d != size)
      throw std::invalid_argument(
          text("LayerArrayParams: dilations size (", d, ") must match ", what, " size (", size, ")"));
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
  check_at_least("head_dilation", head_dilation, 0);
  check_at_least("channels", channels, 1);
  check_at_least("bottleneck", bottleneck, 1);
  for (size_t k = 0; k < d; ++k) {
    if (kernel_sizes[k] < 1)
      throw std::invalid_argument(text("LayerArrayParams: kernel_sizes[", k, "] (", kernel_sizes[k], ") must be >= 1"));
    if (dilations[k] < 0)
      throw std::invalid_argument(text("LayerArrayParams: dilations[", k, "] (", dilations[k], ") must be >= 0"));
  }
  if (head1x1.active) check_at_least("head1x1.out_channels", head1x1.out_channels, 1);
}

GatingMode parse_gating_mode(const std::string& value) {
  if (value == "none") return GatingMode::none;
  if (value == "gated") return GatingMode::gated;
  if (value == "blended") return GatingMode::blended;
  throw std::runtime_error("Invalid gating_mode: " + value);
}

FiLMParams parse_film_params(const nlohmann::json& layer_array, const std::string& key) {
  if (!layer_array.contains(key)) return {};
  const nlohmann::json& v = layer_array.at(key);
  if (v == nlohmann::json(false)) return {};
  FiLMParams p;
  p.active = v.value("active", true);
  p.shift = v.value("shift", true);
  p.groups = v.value("groups", 1);
  return p;
}

WaveNetConfig parse_wavenet_config(const nlohmann::json& config, double expected_sample_rate) {
  WaveNetConfig result;

  if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null()) {
    ModelData data;
    result.condition_dsp = create_model_from_json(config.at("condition_dsp"), data);
    const double rate = result.condition_dsp->expected_sample_rate();
    if (rate != expected_sample_rate)
      throw std::runtime_error(text("Condition DSP expected sample rate (", rate,
                                    ") doesn't match WaveNet expected sample rate (", expected_sample_rate, "!\n"));
  }

  const nlohmann::json& layers = config.at("layers");
  for (size_t i = 0; i < layers.size(); ++i) result.layer_arrays.push_back(parse_layer_array(layers.at(i), i));

  result.with_head = config.contains("head") && !config.at("head").is_null();
  result.head_scale = config.at("head_scale").get<float>();
  result.in_channels = config.value("in_channels", 1);
  if (result.layer_arrays.empty()) throw std::runtime_error("WaveNet config requires at least one layer array");

  if (result.with_head) {
    const nlohmann::json& h = config.at("head");
    const int last_head_size = result.layer_arrays.back().head_size;
    if (h.contains("in_channels") && !h.at("in_channels").is_null()) {
      const int in = h.at("in_channels").get<int>();
      if (in != last_head_size)
        throw std::runtime_error(text("WaveNet config: head.in_channels (", in, ") must equal last layer's head_size (",
                                      last_head_size, ")"));
    }
    HeadConfig& head = result.head.emplace();
    head.in_channels = last_head_size;
    head.channels = h.at("channels").get<int>();
    head.out_channels = h.at("out_channels").get<int>();
    head.kernel_sizes = h.at("kernel_sizes").get<std::vector<int>>();
    head.activation = ActivationConfig::from_json(h.at("activation"));
    if (head.kernel_sizes.empty()) throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
  }
  return result;
}

WaveNetConfig::~WaveNetConfig() = default;

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sample_rate) {
  return std::make_unique<WaveNet>(in_channels, layer_arrays, with_head, std::move(head), weights,
                                   std::move(condition_dsp), head_scale, sample_rate);
}

}  // namespace nam::wavenet
