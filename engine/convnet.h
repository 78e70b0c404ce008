#pragma once
// nam::convnet::ConvNet: dilated convolution blocks of kernel size 2, each with
// an optional batch normalisation and an activation, then a pointwise head.
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "engine/activation_config.h"
#include "engine/activations.h"
#include "engine/buffer.h"
#include "engine/conv1d.h"
#include "engine/model_config.h"
#include "engine/weight_cursor.h"

namespace nam::convnet {

// Folded batch normalisation: x * scale + loc per channel.
class BatchNorm {
 public:
  BatchNorm() = default;
  // Reads dim running means, dim running variances, dim weights, dim biases and
  // one eps. Thread: loader.
  BatchNorm(int dim, WeightCursor& weights);
  // In place on the first columns of a block output. Thread: audio.
  void process(Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> x) const TQ_NONBLOCKING;

 private:
  Eigen::VectorXf scale_;
  Eigen::VectorXf loc_;
};

class ConvNetBlock {
 public:
  // Thread: loader.
  void set_weights(int in_channels, int out_channels, int dilation, bool batchnorm,
                   const activations::ActivationConfig& activation, int groups, WeightCursor& weights);
  // Sizes the convolution and the block output. Thread: loader / prepare.
  void set_max_buffer_size(int max_frames);
  // input: in_channels rows, first num_frames columns. Thread: audio.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) TQ_NONBLOCKING;
  // Every stored input becomes frame (exact prewarm). Thread: loader.
  void fill_history(const Eigen::VectorXf& frame) { conv_.fill_history(frame); }
  const Eigen::MatrixXf& output() const { return output_; }
  int out_channels() const { return conv_.get_out_channels(); }

 private:
  Conv1D conv_;
  BatchNorm batchnorm_;
  bool has_batchnorm_ = false;
  std::shared_ptr<activations::Activation> activation_;
  Eigen::MatrixXf output_;
};

class ConvNet : public Buffer {
 public:
  // Longest receptive field (1 + sum of the dilations) accepted from a file.
  static constexpr std::int64_t kMaxReceptiveField = 1 << 16;

  // Throws std::runtime_error for channel counts below 1, an empty or negative
  // dilation list, negative groups, a receptive field above kMaxReceptiveField,
  // groupings that do not divide the channels, and a weight list that is shorter
  // or longer than the model needs. Thread: loader.
  ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
          const activations::ActivationConfig& activation, const std::vector<float>& weights,
          double expected_sample_rate, int groups = 1);

  // Exact prewarm: one frame per block on histories filled with the steady
  // input. Thread: loader.
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  // Thread: any.
  bool prewarm_is_exact() const override { return true; }
  // Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  // 1 + the sum of the dilations. Thread: loader.
  int prewarm_samples() override { return prewarm_samples_; }
  // Sizes every buffer for blocks of up to size frames. Thread: loader / prepare.
  void set_max_buffer_size(int size) override;

 private:
  std::vector<ConvNetBlock> blocks_;
  Eigen::MatrixXf block_input_;
  Eigen::MatrixXf head_weight_;
  Eigen::VectorXf head_bias_;
  Eigen::MatrixXf head_output_;
  int prewarm_samples_ = 1;
};

struct ConvNetConfig : public ModelConfig {
  int channels = 0;
  std::vector<int> dilations;
  bool batchnorm = false;
  activations::ActivationConfig activation;
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;

  // Thread: loader.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

// Weights a ConvNet of this shape reads, in 64 bits (saturating); -1 when groups
// does not divide the channel counts (the convolution reports that). Thread: any.
std::int64_t expected_weight_count(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                                   bool batchnorm, int groups);

// The "ConvNet" registry entry. Throws for missing keys, non-integer or
// out-of-range numbers, channels below 1, an empty "dilations" list and negative
// dilations or groups. Thread: loader.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

}  // namespace nam::convnet
