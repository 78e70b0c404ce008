#pragma once
// nam::Conv1x1: pointwise convolution, output(t) = W x(t) + bias, with the same
// grouping rules as Conv1D (block-diagonal W; depthwise when in = out = groups).
// No history: every frame is mapped on its own.
#include <Eigen/Dense>
#include <cstdint>

#include "base/realtime.h"
#include "engine/weight_cursor.h"

namespace nam {

class Conv1x1 {
 public:
  // An empty 0 x 0 layer (assign a real one before use).
  Conv1x1() = default;
  // Throws std::runtime_error when groups < 1 or does not divide a channel count,
  // or for negative channel counts. Thread: loader.
  Conv1x1(int in_channels, int out_channels, bool do_bias, int groups = 1);

  // Reads W (row by row within each group block) then the bias. Thread: loader.
  void set_weights(WeightCursor& weights);
  // Output becomes out_channels x max_frames (not cleared). Throws
  // std::runtime_error for max_frames < 0 or an output too large for a 32-bit
  // index. Thread: loader / prepare.
  void set_max_buffer_size(int max_frames);
  // input: in_channels rows, at least num_frames columns (any column stride).
  // Overwrites output columns 0..num_frames-1. Thread: audio.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) TQ_NONBLOCKING;

  // Result of the last process, first num_frames columns valid. Thread: audio.
  const Eigen::MatrixXf& get_output() const { return output_; }
  Eigen::MatrixXf& get_output() { return output_; }

  // Shape accessors: the thread that owns the model.
  int get_in_channels() const { return is_depthwise_ ? depthwise_channels_ : static_cast<int>(weight_.cols()); }
  int get_out_channels() const { return is_depthwise_ ? depthwise_channels_ : static_cast<int>(weight_.rows()); }
  int get_groups() const { return groups_; }
  bool is_depthwise() const { return is_depthwise_; }
  bool has_bias() const { return do_bias_; }

  // Weights in place (dense W, or the per-channel scales when depthwise).
  const Eigen::MatrixXf& weight() const { return weight_; }
  const Eigen::VectorXf& depthwise_weights() const { return depthwise_weights_; }
  const Eigen::VectorXf& bias() const { return bias_; }

 private:
  Eigen::MatrixXf weight_;
  Eigen::VectorXf depthwise_weights_;
  bool is_depthwise_ = false;
  int depthwise_channels_ = 0;
  Eigen::VectorXf bias_;
  int groups_ = 1;
  Eigen::MatrixXf output_;
  bool do_bias_ = false;
};

}  // namespace nam
