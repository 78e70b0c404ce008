/*
 * Passes a block of frames through pairs of activation and convolution, each pair reading the
 * output of the one before. Weights come off the cursor in that same order, and the buffers must
 * be sized before any frames are processed.
 */
#include "wavenet/wavenet_head.h"

#include <stdexcept>

namespace nam::wavenet {

Head::Head(const HeadConfig& c) {
  if (c.kernel_sizes.empty()) throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  int width = c.in_channels;
  for (size_t i = 0; i < c.kernel_sizes.size(); ++i) {
    const int k = c.kernel_sizes[i];
    if (k < 1) throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    // Only the last convolution has out_channels rows: in 8, channels 16, out 1 and three kernels
    // give 8 to 16, 16 to 16, 16 to 1.
    const int out = i + 1 == c.kernel_sizes.size() ? c.out_channels : c.channels;
    auto a = activations::Activation::get(c.activation);
    if (!a) throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    activations_.push_back(std::move(a));
    convs_.emplace_back(width, out, k, true, 1, 1);
    width = out;
  }
}

void Head::set_max_buffer_size(int n) {
  for (Conv1D& c : convs_) c.set_max_buffer_size(n);
}

void Head::set_weights(WeightCursor& w) {
  for (Conv1D& c : convs_) c.set_weights(w);
}

void Head::process(Eigen::MatrixXf& input, int n) TQ_NONBLOCKING {
  Eigen::MatrixXf* x = &input;
  for (size_t i = 0; i < convs_.size(); ++i) {
    // From the second pass on, this overwrites the previous convolution's output buffer, which
    // nothing else reads.
    activations_[i]->apply(x->data(), static_cast<std::int64_t>(convs_[i].get_in_channels()) * n);
    convs_[i].process(*x, n);
    x = &convs_[i].get_output();
  }
}

std::int64_t Head::receptive_field() const {
  std::int64_t r = 0;
  // Kernels 3 and 5 give 2 + 4 = 6 past frames; the current frame is not counted.
  for (const Conv1D& c : convs_) r += c.get_kernel_size() - 1;
  return r;
}

bool Head::has_steady_frames() const {
  for (const Conv1D& c : convs_)
    if (!c.has_steady_frame()) return false;
  return true;
}

void Head::capture_steady_frames() {
  for (Conv1D& c : convs_) c.capture_steady_frame();
}

void Head::restore_steady_frames() {
  for (Conv1D& c : convs_) c.fill_history(c.steady_frame());
}

}  // namespace nam::wavenet
