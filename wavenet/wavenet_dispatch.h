#pragma once
// The "WaveNet" architecture entry: one parser that chooses, from the "config"
// object, which runnable form of WaveNet a document gets.
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/model_config.h"

namespace nam::wavenet {

// Returns the configuration of the first form that applies: the slimmable
// WaveNet, the A2 fast model, else the general WaveNet. Errors of the chosen
// form pass through. Thread: loader.
std::unique_ptr<ModelConfig> parse_wavenet_architecture(const nlohmann::json& config, double expected_sample_rate);

}  // namespace nam::wavenet
