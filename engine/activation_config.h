#pragma once
// ActivationConfig: an activation as a model config writes it, either a bare name
// ("Tanh") or an object with "type" and, for the parameterised kinds, parameters.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "engine/activations.h"

namespace nam::activations {

enum class ActivationType : std::int32_t {
  Tanh = 0,
  HardTanh = 1,
  FastTanh = 2,
  ReLU = 3,
  LeakyReLU = 4,
  PReLU = 5,
  Sigmoid = 6,
  SiLU = 7,
  HardSwish = 8,
  LeakyHardTanh = 9,
  Softsign = 10,
};

struct ActivationConfig {
  ActivationType type = ActivationType::Tanh;
  std::optional<float> negative_slope;
  std::optional<std::vector<float>> negative_slopes;
  std::optional<float> min_val;
  std::optional<float> max_val;
  std::optional<float> min_slope;
  std::optional<float> max_slope;

  // Parses a name string or an object. Throws std::runtime_error for a bad form,
  // an unknown name, an object without "type" or an empty "negative_slopes";
  // JSON type errors pass through. Thread: loader (any; safe concurrently).
  static ActivationConfig from_json(const nlohmann::json& value);
};

}  // namespace nam::activations
