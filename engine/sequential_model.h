#pragma once
// A "Sequential" model: complete models run one after another, the outputs of
// each feeding the inputs of the next, with one buffer per intermediate stage.
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/model_config.h"

namespace nam {
namespace sequential {

class SequentialModel : public DSP {
 public:
  // Checks that the children fit together (known sample rates agree, channel
  // counts match between neighbours). Throws std::runtime_error. Thread: loader.
  SequentialModel(std::vector<std::unique_ptr<DSP>> submodels, double expected_sample_rate);
  ~SequentialModel() override;

  // Exact when every child is: each child is then prewarmed with the previous
  // child's steady output as its seed. Thread: loader.
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  bool prewarm_is_exact() const override;
  // Runs the chain through the stage buffers. Throws when num_frames is negative or
  // above max_buffer_size() (before any child runs). Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  // The children's sum, saturated at the largest int. Thread: loader.
  int prewarm_samples() override;
  // Resets every child with their own prewarming held back, then prewarms the
  // whole chain once when enabled. Thread: loader / prepare.
  void Reset(double sample_rate, int max_buffer_size) override;
  // Reaches every child. Thread: any but audio.
  void set_prewarm_on_reset(bool prewarm) override;
  // Sizes the stages and every child. Thread: loader / prepare.
  void set_max_buffer_size(int size) override;

  // The children, in chain order. Thread: loader.
  size_t size() const { return submodels_.size(); }
  DSP& submodel(size_t i) { return *submodels_[i]; }

 private:
  void size_stages(int size);

  std::vector<std::unique_ptr<DSP>> submodels_;
  std::vector<std::vector<std::vector<double>>> stage_buffers_;
  std::vector<std::vector<double*>> stage_pointers_;
};

class SequentialConfig : public ModelConfig {
 public:
  // Keeps a copy of the document's "config". Thread: loader.
  explicit SequentialConfig(nlohmann::json config);
  // Builds every child from its embedded document. Throws when the top-level
  // weight list is not empty. Thread: loader.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

 private:
  nlohmann::json config_;
};

// The parser registered as "Sequential". Reads nothing yet. Thread: loader.
std::unique_ptr<ModelConfig> parse_sequential_config(const nlohmann::json& config, double sample_rate);

}  // namespace sequential
}  // namespace nam
