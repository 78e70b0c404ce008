/*
 * Builds one chain of layers from a shared parameter set and runs audio through it: the rechannel
 * output enters the first layer, each layer feeds the next, and all of them work on head_inputs_,
 * which the head convolution reads last. Weights must be loaded and buffers sized before process.
 * The steady-frame methods apply capture and restore to the layers and the head convolution
 * together.
 */
#include "wavenet/layer_array.h"

namespace nam::wavenet {

LayerArray::LayerArray(const LayerArrayParams& p)
    : rechannel_(p.input_size, p.channels, false, 1),
      head_rechannel_(p.head_input_size(), p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1) {
  layers_.reserve(p.dilations.size());
  // The number of dilations sets the number of layers. Kernel sizes, both activation lists and
  // gating modes are indexed without a check, so each needs at least as many entries.
  for (size_t i = 0; i < p.dilations.size(); ++i) {
    LayerParams lp;
    lp.condition_size = p.condition_size;
    lp.channels = p.channels;
    lp.bottleneck = p.bottleneck;
    lp.kernel_size = p.kernel_sizes[i];
    lp.dilation = p.dilations[i];
    lp.activation = p.activation_configs[i];
    lp.gating_mode = p.gating_modes[i];
    lp.groups_input = p.groups_input;
    lp.groups_input_mixin = p.groups_input_mixin;
    lp.layer1x1 = p.layer1x1;
    lp.head1x1 = p.head1x1;
    lp.secondary_activation = p.secondary_activation_configs[i];
    lp.conv_pre_film = p.conv_pre_film;
    lp.conv_post_film = p.conv_post_film;
    lp.input_mixin_pre_film = p.input_mixin_pre_film;
    lp.input_mixin_post_film = p.input_mixin_post_film;
    lp.activation_pre_film = p.activation_pre_film;
    lp.activation_post_film = p.activation_post_film;
    lp.layer1x1_post_film = p.layer1x1_post_film;
    lp.head1x1_post_film = p.head1x1_post_film;
    layers_.emplace_back(lp);
  }
}

void LayerArray::set_max_buffer_size(int n) {
  rechannel_.set_max_buffer_size(n);
  head_rechannel_.set_max_buffer_size(n);
  for (Layer& l : layers_) l.set_max_buffer_size(n);
  head_inputs_.resize(head_input_size(), n);
}

void LayerArray::set_weights(WeightCursor& w) {
  // The weights are one sequential stream, so this order is part of the model format;
  // slimmable_wavenet.cpp slices in the same order.
  rechannel_.set_weights(w);
  for (Layer& l : layers_) l.set_weights(w);
  head_rechannel_.set_weights(w);
}

void LayerArray::process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& cond,
                         int n) TQ_NONBLOCKING {
  rechannel_.process(x, n);
  // Only a pointer moves along the chain: each layer reads its predecessor's output buffer
  // directly, without a copy.
  const Eigen::MatrixXf* input = &rechannel_.get_output();
  for (Layer& l : layers_) {
    l.process(*input, cond, n, &head_inputs_);
    input = &l.get_output_next_layer();
  }
  head_rechannel_.process(head_inputs_, n);
}

std::int64_t LayerArray::receptive_field() const {
  std::int64_t r = 0;
  // Kernel size 3 with dilations 1, 2 and 4 gives 2 + 4 + 8 = 14; a head kernel of size 1 adds 0.
  for (const Layer& l : layers_)
    r += static_cast<std::int64_t>(l.conv().get_kernel_size() - 1) * l.conv().get_dilation();
  r += static_cast<std::int64_t>(head_rechannel_.get_kernel_size() - 1) * head_rechannel_.get_dilation();
  return r;
}

bool LayerArray::has_steady_frames() const {
  if (!head_rechannel_.has_steady_frame()) return false;
  for (const Layer& l : layers_)
    if (!l.has_steady_frame()) return false;
  return true;
}

void LayerArray::capture_steady_frames() {
  for (Layer& l : layers_) l.capture_steady_frame();
  head_rechannel_.capture_steady_frame();
}

void LayerArray::restore_steady_frames() {
  for (Layer& l : layers_) l.restore_steady_frame();
  head_rechannel_.fill_history(head_rechannel_.steady_frame());
}

}  // namespace nam::wavenet
