#pragma once
// The parsed, architecture-specific configuration of a model document.
#include <memory>
#include <vector>

namespace nam {

class DSP;

class ModelConfig {
 public:
  virtual ~ModelConfig() = default;
  // Builds the model from the flat weight list (ownership passes in) and the
  // document's expected sample rate (-1.0 when it has none). Loader thread.
  virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) = 0;
};

}  // namespace nam
