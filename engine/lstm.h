#pragma once
// nam::lstm::LSTM: a stack of LSTM layers run frame by frame, then a linear head.
// Gate rows are ordered input, forget, cell candidate, output.
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/model_config.h"
#include "engine/weight_cursor.h"

namespace nam::lstm {

class LSTMCell {
 public:
  // Reads W (4H x (I+H), row by row), b (4H), the initial hidden state (H) and
  // the initial cell state (H). Thread: loader.
  LSTMCell(int input_size, int hidden_size, WeightCursor& weights);

  // One frame: x holds input_size floats. Thread: audio.
  void process(const float* x) TQ_NONBLOCKING;
  // The hidden state after the last frame. Thread: audio.
  const float* hidden() const { return xh_.data() + input_size_; }
  int hidden_size() const { return hidden_size_; }

 private:
  int input_size_;
  int hidden_size_;
  Eigen::MatrixXf w_;
  Eigen::VectorXf b_;
  Eigen::VectorXf xh_;
  Eigen::VectorXf ifgo_;
  Eigen::VectorXf cell_;
};

class LSTM : public DSP {
 public:
  // Throws std::runtime_error for channel counts below 1, input_size different
  // from in_channels, negative sizes, a weight count beyond 32 bits or a weight
  // list shorter than the model needs (a surplus is ignored). Thread: loader.
  LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
       const std::vector<float>& weights, double expected_sample_rate);

  // Frame by frame; the recurrent state carries over. Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  // Half a second at the expected rate, at least 1. Thread: loader.
  int prewarm_samples() override;

 private:
  Eigen::MatrixXf head_weight_;
  Eigen::VectorXf head_bias_;
  std::vector<LSTMCell> cells_;
  Eigen::VectorXf input_;
  Eigen::VectorXf output_;
};

struct LSTMConfig : public ModelConfig {
  int num_layers = 0;
  int input_size = 0;
  int hidden_size = 0;
  int in_channels = 1;
  int out_channels = 1;

  // Thread: loader.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

// Number of weights an LSTM of these sizes reads (64-bit, sizes not negative).
// Thread: any.
std::int64_t expected_weight_count(int num_layers, int input_size, int hidden_size, int out_channels);

// The "LSTM" registry entry. Throws for missing keys, non-integer or
// out-of-range sizes and negative sizes. Thread: loader.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

}  // namespace nam::lstm
