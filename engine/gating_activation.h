#pragma once
// GatingActivation: turns 2K rows into K, frame by frame: activation(first half)
// times secondary_activation(second half). Each WaveNet layer in gated mode owns
// one; its buffers are private scratch, so one object serves one thread.
#include <Eigen/Dense>
#include <memory>

#include "base/realtime.h"
#include "engine/activations.h"

namespace nam::activations {

class GatingActivation {
 public:
  // Throws std::invalid_argument("GatingActivation: number of input channels must
  // be positive") when num_channels < 1, or when an activation is null.
  // Thread: loader.
  GatingActivation(std::shared_ptr<Activation> activation, std::shared_ptr<Activation> secondary_activation,
                   int num_channels);

  // input: 2K rows x num_frames columns with column stride input_stride; output:
  // K rows x num_frames with stride output_stride. Output may be the first K rows
  // of the input (in place). Thread: audio.
  void apply(const float* input, int input_stride, float* output, int output_stride, int num_frames) TQ_NONBLOCKING;
  // Same on Eigen views (num_frames = input.cols()).
  void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output) TQ_NONBLOCKING;

  int num_channels() const { return num_channels_; }  // any thread

 private:
  std::shared_ptr<Activation> activation_;
  std::shared_ptr<Activation> secondary_activation_;
  int num_channels_;
  Eigen::MatrixXf activated_buffer_;
  Eigen::MatrixXf gate_buffer_;
};

// Heap-allocated for exclusive ownership by a layer. Thread: loader.
std::unique_ptr<GatingActivation> make_gating_activation(std::shared_ptr<Activation> activation,
                                                         std::shared_ptr<Activation> secondary_activation,
                                                         int num_channels);

}  // namespace nam::activations
