#include "wavenet/wavenet_dispatch.h"

#include <stdexcept>
#include <string>

#include "wavenet/a2_shape.h"
#include "wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet_config.h"

namespace nam::wavenet {

namespace {

// True when some layer array asks for a slimmable model; throws for a method we
// do not know.
bool wants_slimmable(const nlohmann::json& config) {
  if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array()) return false;
  for (const nlohmann::json& layer : config.at("layers")) {
    if (!layer.is_object() || !layer.contains("slimmable") || !layer.at("slimmable").is_object()) continue;
    const std::string method = layer.at("slimmable").value("method", std::string());
    if (method == "slice_channels_uniform") return true;
    if (method.empty()) continue;
    throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
  }
  return false;
}

}  // namespace

std::unique_ptr<ModelConfig> parse_wavenet_architecture(const nlohmann::json& config, double expected_sample_rate) {
  // 1. Slimmable WaveNet.
  if (wants_slimmable(config)) {
    return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig>(config);
  }

  // 2. A2 fast model.
  if (a2::matches_a2_shape(config)) return a2::create_a2_fast_config(config);

  // 3. General WaveNet.
  return std::make_unique<WaveNetConfig>(parse_wavenet_config(config, expected_sample_rate));
}

}  // namespace nam::wavenet
