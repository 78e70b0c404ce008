/*
 * Multiplies two activated halves of a multichannel signal, frame by frame. make_gating_activation
 * builds the object for a layer; the Eigen overload of apply unpacks its views and forwards to the
 * pointer overload, which does the work. The two scratch columns are members sized at
 * construction, so apply writes shared state and calls on one object must not overlap.
 */
#include "engine/gating_activation.h"

#include <stdexcept>
#include <utility>

namespace nam::activations {

GatingActivation::GatingActivation(std::shared_ptr<Activation> activation,
                                   std::shared_ptr<Activation> secondary_activation, int num_channels)
    : activation_(std::move(activation)),
      secondary_activation_(std::move(secondary_activation)),
      num_channels_(num_channels) {
  if (num_channels < 1) throw std::invalid_argument("GatingActivation: number of input channels must be positive");
  // Tests the members because the parameters have been moved from and are null by now.
  if (!activation_ || !secondary_activation_) throw std::invalid_argument("GatingActivation: activation is null");
  activated_buffer_.resize(num_channels, 1);
  gate_buffer_.resize(num_channels, 1);
}

void GatingActivation::apply(const float* input, int input_stride, float* output, int output_stride, int num_frames) {
  const int k = num_channels_;
  for (int j = 0; j < num_frames; ++j) {
    const float* in = input + static_cast<std::ptrdiff_t>(j) * input_stride;
    float* out = output + static_cast<std::ptrdiff_t>(j) * output_stride;
    // Read the whole column before writing: the output may alias the input.
    for (int i = 0; i < k; ++i) activated_buffer_(i, 0) = in[i];
    activation_->apply(activated_buffer_);
    // With K = 2, rows 0 and 1 of a frame feed activation_, rows 2 and 3 feed
    // secondary_activation_, and two products come out.
    for (int i = 0; i < k; ++i) gate_buffer_(i, 0) = in[k + i];
    secondary_activation_->apply(gate_buffer_);
    for (int i = 0; i < k; ++i) out[i] = activated_buffer_(i, 0) * gate_buffer_(i, 0);
  }
}

void GatingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output) {
  // Passing the outer strides lets views into larger matrices work.
  apply(input.data(), static_cast<int>(input.outerStride()), output.data(), static_cast<int>(output.outerStride()),
        static_cast<int>(input.cols()));
}

std::unique_ptr<GatingActivation> make_gating_activation(std::shared_ptr<Activation> activation,
                                                         std::shared_ptr<Activation> secondary_activation,
                                                         int num_channels) {
  return std::make_unique<GatingActivation>(std::move(activation), std::move(secondary_activation), num_channels);
}

}  // namespace nam::activations
