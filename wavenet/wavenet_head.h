#pragma once
// The optional post-stack head: activation, convolution, activation,
// convolution, ... (no activation after the last), causal, dilation 1.
#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/realtime.h"
#include "engine/activations.h"
#include "engine/conv1d.h"
#include "engine/weight_cursor.h"
#include "wavenet/wavenet_config.h"

namespace nam::wavenet {

class Head {
 public:
  // Throws std::runtime_error for empty kernel sizes, an entry below 1 or an
  // unsupported activation. Thread: loader.
  explicit Head(const HeadConfig& config);

  // Thread: loader / prepare. Clears every history.
  void set_max_buffer_size(int max_frames);
  // Each convolution in order. Thread: loader.
  void set_weights(WeightCursor& weights);
  // input: in_channels rows, first num_frames columns contiguous; modified in
  // place by the first activation. Thread: audio.
  void process(Eigen::MatrixXf& input, int num_frames) TQ_NONBLOCKING;

  const Eigen::MatrixXf& get_output() const { return convs_.back().get_output(); }
  int in_channels() const { return convs_.front().get_in_channels(); }
  int out_channels() const { return convs_.back().get_out_channels(); }
  std::int64_t receptive_field() const;

  bool has_steady_frames() const;
  void capture_steady_frames();
  void restore_steady_frames();

 private:
  std::vector<Conv1D> convs_;
  std::vector<std::shared_ptr<activations::Activation>> activations_;
};

}  // namespace nam::wavenet
