#pragma once
// The A2 shape: one fixed WaveNet layout (23 layers, 3 or 8 channels, LeakyReLU,
// a 16-tap head) that runs on a fused implementation instead of the general
// WaveNet. These functions decide whether a "config" object has exactly that shape
// and build its configuration. All run on the loader thread.

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model_config.h"
#include "wavenet/a2_kernel.h"

namespace nam {
class DSP;

namespace a2 {

// Per-layer geometry of the shape; the fast model uses the same tables.
extern const int32_t a2_kernel_sizes[kA2Layers];
extern const int32_t a2_dilations[kA2Layers];

// True when `value` is an array of "none" strings (an empty array counts).
bool is_all_none_array(const nlohmann::json& value);
// True when `value` is an array of nulls (an empty array counts).
bool is_all_null_array(const nlohmann::json& value);
// True when the FiLM entry `key` of a layer-array object is absent, null, false,
// or an object whose "active" (default false) is false. Other kinds count as
// active. Note an object without "active" counts as inactive here.
bool is_film_inactive(const nlohmann::json& layer_array, const char* key);

// True when `config` (a WaveNet "config" object) has the A2 shape; then stores the
// channel count (3 or 8) through `channels` if given. Writes nothing on false.
// JSON type errors (e.g. "channels": "8") propagate. Loader thread.
bool matches_a2_shape(const nlohmann::json& config, int32_t* channels = nullptr);

// The configuration of an A2 document; create builds the 3- or 8-channel fast
// model from the weight list alone.
class A2FastConfig : public ModelConfig {
 public:
  explicit A2FastConfig(bool eight) : eight_channels(eight ? 1 : 0) {}
  ~A2FastConfig() override = default;
  // Loader thread. Weight-count errors of the model pass through.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

  int32_t eight_channels;
};

// Builds the A2 configuration; throws std::runtime_error when `config` does not
// have the shape. Loader thread.
std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config);

}  // namespace a2
}  // namespace nam
