#pragma once
// The settings of a WaveNet model document: one LayerArrayParams per layer array,
// an optional post-stack head, the head scale, the input width and an optional
// condition model, and the parser that reads them from a "config" object.
// Everything here runs on the loader thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/activation_config.h"
#include "engine/dsp.h"
#include "engine/model_config.h"

namespace nam::wavenet {

// How a layer turns its convolution output into the activation output.
enum class GatingMode : std::int32_t { none = 0, gated = 1, blended = 2 };

// One optional feature-wise modulation of a layer.
struct FiLMParams {
  bool active = false;
  bool shift = false;
  int groups = 1;
};

struct Layer1x1Params {
  bool active = true;
  int groups = 1;
};

struct Head1x1Params {
  bool active = false;
  int out_channels = 0;
  int groups = 1;
};

using activations::ActivationConfig;

// The parameters of one layer array. The constructor validates them, so a record
// that exists is consistent: every per-layer list has one entry per dilation and
// every size is in range.
struct LayerArrayParams {
  // Throws std::invalid_argument on the first failed check.
  LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                   int channels, int bottleneck, const std::vector<int>& kernel_sizes,
                   const std::vector<int>& dilations, const std::vector<ActivationConfig>& activation_configs,
                   const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                   int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                   const std::vector<ActivationConfig>& secondary_activation_configs, FiLMParams conv_pre_film,
                   FiLMParams conv_post_film, FiLMParams input_mixin_pre_film, FiLMParams input_mixin_post_film,
                   FiLMParams activation_pre_film, FiLMParams activation_post_film, FiLMParams layer1x1_post_film,
                   FiLMParams head1x1_post_film);

  int input_size;
  int condition_size;
  int head_size;
  int head_dilation;
  int head_kernel_size;
  int channels;
  int bottleneck;
  std::vector<int> kernel_sizes;
  std::vector<int> dilations;
  std::vector<ActivationConfig> activation_configs;
  std::vector<GatingMode> gating_modes;
  bool head_bias;
  int groups_input;
  int groups_input_mixin;
  Layer1x1Params layer1x1;
  Head1x1Params head1x1;
  std::vector<ActivationConfig> secondary_activation_configs;
  FiLMParams conv_pre_film;
  FiLMParams conv_post_film;
  FiLMParams input_mixin_pre_film;
  FiLMParams input_mixin_post_film;
  FiLMParams activation_pre_film;
  FiLMParams activation_post_film;
  FiLMParams layer1x1_post_film;
  FiLMParams head1x1_post_film;

  // Width of the head sum: head1x1.out_channels with a head 1x1, else bottleneck.
  int head_input_size() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
  int num_layers() const { return static_cast<int>(dilations.size()); }
};

// The post-stack head.
struct HeadConfig {
  int in_channels = 0;
  int channels = 0;
  int out_channels = 0;
  std::vector<int> kernel_sizes;
  ActivationConfig activation;
};

class WaveNetConfig : public ModelConfig {
 public:
  WaveNetConfig() = default;
  WaveNetConfig(WaveNetConfig&&) = default;
  WaveNetConfig& operator=(WaveNetConfig&&) = default;
  ~WaveNetConfig() override;

  // Builds the WaveNet; moves the head and the condition model out of this
  // configuration, so it is called once.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

  int in_channels = 1;
  std::vector<LayerArrayParams> layer_arrays;
  float head_scale = 1.0f;
  bool with_head = false;
  std::optional<HeadConfig> head;
  std::unique_ptr<DSP> condition_dsp;
};

// "none", "gated" or "blended" (exact); anything else throws std::runtime_error.
GatingMode parse_gating_mode(const std::string& text);

// Reads a WaveNet "config" object. expected_sample_rate is the document's rate,
// -1.0 when it has none. Builds the condition model when there is one. Throws
// std::runtime_error / std::invalid_argument on the first failed check; JSON and
// activation errors pass through.
WaveNetConfig parse_wavenet_config(const nlohmann::json& config, double expected_sample_rate);

}  // namespace nam::wavenet
