#pragma once
// BlendingActivation: turns 2K rows into K, frame by frame: with a the activated
// second half, a * activation(first half) + (1 - a) * first half.
#include <Eigen/Dense>
#include <memory>

#include "base/realtime.h"
#include "engine/activations.h"

namespace nam::activations {

class BlendingActivation {
 public:
  // Throws std::invalid_argument("BlendingActivation: number of input channels
  // must be positive") when num_channels < 1, or when an activation is null.
  // Thread: loader.
  BlendingActivation(std::shared_ptr<Activation> activation, std::shared_ptr<Activation> secondary_activation,
                     int num_channels);

  // As GatingActivation::apply: 2K input rows, K output rows, may be in place.
  // Thread: audio.
  void apply(const float* input, int input_stride, float* output, int output_stride, int num_frames) TQ_NONBLOCKING;
  void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output) TQ_NONBLOCKING;

  int num_channels() const { return num_channels_; }  // any thread

 private:
  std::shared_ptr<Activation> activation_;
  std::shared_ptr<Activation> secondary_activation_;
  int num_channels_;
  Eigen::MatrixXf raw_buffer_;
  Eigen::MatrixXf activated_buffer_;
  Eigen::MatrixXf blend_buffer_;
};

// Heap-allocated for exclusive ownership by a layer. Thread: loader.
std::unique_ptr<BlendingActivation> make_blending_activation(std::shared_ptr<Activation> activation,
                                                             std::shared_ptr<Activation> secondary_activation,
                                                             int num_channels);

}  // namespace nam::activations
