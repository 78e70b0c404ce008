/*
 * Mixes an activated signal with its untouched original, using a per-channel weight computed from
 * the second half of the input rows. The constructor takes shared hold of both activations and
 * sizes three one-column scratch buffers. The pointer form of apply reloads them for each frame,
 * so one object must not run apply on two threads at once. The matrix form only unpacks its
 * arguments and calls the pointer form.
 */
#include "engine/blending_activation.h"

#include <stdexcept>
#include <utility>

namespace nam::activations {

BlendingActivation::BlendingActivation(std::shared_ptr<Activation> activation,
                                       std::shared_ptr<Activation> secondary_activation, int num_channels)
    : activation_(std::move(activation)),
      secondary_activation_(std::move(secondary_activation)),
      num_channels_(num_channels) {
  // A negative count would size the buffers negatively.
  if (num_channels < 1) throw std::invalid_argument("BlendingActivation: number of input channels must be positive");
  // Tests the members, because the parameters were emptied by the moves in the initialiser list.
  if (!activation_ || !secondary_activation_) throw std::invalid_argument("BlendingActivation: activation is null");
  raw_buffer_.resize(num_channels, 1);
  activated_buffer_.resize(num_channels, 1);
  blend_buffer_.resize(num_channels, 1);
}

void BlendingActivation::apply(const float* input, int input_stride, float* output, int output_stride, int num_frames) {
  const int k = num_channels_;
  for (int j = 0; j < num_frames; ++j) {
    const float* in = input + static_cast<std::ptrdiff_t>(j) * input_stride;
    float* out = output + static_cast<std::ptrdiff_t>(j) * output_stride;
    // Both halves of the frame are copied out before out is written, which is what lets output
    // share memory with input. The raw copy is separate because activation_ overwrites the buffer
    // it is given.
    for (int i = 0; i < k; ++i) raw_buffer_(i, 0) = in[i];
    for (int i = 0; i < k; ++i) activated_buffer_(i, 0) = in[i];
    activation_->apply(activated_buffer_);
    for (int i = 0; i < k; ++i) blend_buffer_(i, 0) = in[k + i];
    secondary_activation_->apply(blend_buffer_);
    for (int i = 0; i < k; ++i) {
      // With a = 0.25, raw 2 and activated 0.5 the result is 0.125 + 1.5 = 1.625.
      const float a = blend_buffer_(i, 0);
      const float activated = a * activated_buffer_(i, 0);
      const float raw = (1.0f - a) * raw_buffer_(i, 0);
      out[i] = activated + raw;
    }
  }
}

void BlendingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output) {
  // A column is one frame, so the outer stride is the step between frames. The frame count comes
  // from input, so output needs at least as many columns.
  apply(input.data(), static_cast<int>(input.outerStride()), output.data(), static_cast<int>(output.outerStride()),
        static_cast<int>(input.cols()));
}

std::unique_ptr<BlendingActivation> make_blending_activation(std::shared_ptr<Activation> activation,
                                                             std::shared_ptr<Activation> secondary_activation,
                                                             int num_channels) {
  return std::make_unique<BlendingActivation>(std::move(activation), std::move(secondary_activation), num_channels);
}

}  // namespace nam::activations
