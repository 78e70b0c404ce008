#include "wavenet/wavenet_layer.h"

#include <sstream>
#include <stdexcept>

namespace nam::wavenet {

namespace {

int conv_out_channels(const LayerParams& p) {
  return p.gating_mode == GatingMode::none ? p.bottleneck : 2 * p.bottleneck;
}

}  // namespace

Layer::Layer(const LayerParams& p)
    : conv_(p.channels, conv_out_channels(p), p.kernel_size, true, p.dilation, p.groups_input),
      input_mixin_(p.condition_size, conv_out_channels(p), false, p.groups_input_mixin),
      activation_(activations::Activation::get(p.activation)),
      gating_mode_(p.gating_mode),
      bottleneck_(p.bottleneck),
      channels_(p.channels),
      condition_size_(p.condition_size) {
  if (!activation_) throw std::runtime_error("WaveNet layer: unsupported activation");
  if (p.layer1x1.active) {
    layer1x1_ = std::make_unique<Conv1x1>(p.bottleneck, p.channels, true, p.layer1x1.groups);
  } else {
    if (p.bottleneck != p.channels) {
      std::ostringstream m;
      m << "When layer1x1.active is false, bottleneck (" << p.bottleneck << ") must equal channels (" << p.channels
        << ")";
      throw std::invalid_argument(m.str());
    }
    if (p.layer1x1_post_film.active)
      throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
  }
  if (p.head1x1.active) {
    head1x1_ = std::make_unique<Conv1x1>(p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
  } else if (p.head1x1_post_film.active) {
    throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
  }
  z_is_head_output_ = gating_mode_ == GatingMode::none && !p.head1x1.active;
  if (gating_mode_ != GatingMode::none) {
    auto secondary = activations::Activation::get(p.secondary_activation);
    if (gating_mode_ == GatingMode::blended)
      blending_activation_ = activations::make_blending_activation(activation_, secondary, p.bottleneck);
    else
      gating_activation_ = activations::make_gating_activation(activation_, secondary, p.bottleneck);
  }

  const int conv_out = conv_out_channels(p);
  const FiLMParams* settings[kNumSlots] = {&p.conv_pre_film,         &p.conv_post_film,       &p.input_mixin_pre_film,
                                           &p.input_mixin_post_film, &p.activation_pre_film,  &p.activation_post_film,
                                           &p.layer1x1_post_film,    &p.head1x1_post_film};
  const int widths[kNumSlots] = {p.channels, conv_out,      p.condition_size, conv_out,
                                 conv_out,   p.bottleneck,  p.channels,       p.head1x1.out_channels};
  bool any_film = false;
  for (int s = 0; s < kNumSlots; ++s) {
    const FiLMParams& f = *settings[s];
    if (!f.active) continue;
    if (s == kLayer1x1Post && !layer1x1_) continue;
    if (s == kHead1x1Post && !head1x1_) continue;
    films_[s] = std::make_unique<FiLM>(p.condition_size, widths[s], f.shift, f.groups);
    any_film = true;
  }
  fused_mixin_ = !any_film && p.condition_size == 1;
}

void Layer::set_max_buffer_size(int n) {
  conv_.set_max_buffer_size(n);
  input_mixin_.set_max_buffer_size(n);
  z_.resize(conv_.get_out_channels(), n);
  if (layer1x1_) layer1x1_->set_max_buffer_size(n);
  output_next_layer_.resize(channels_, n);
  if (head1x1_) {
    output_head_.setZero(head1x1_->get_out_channels(), n);
    head1x1_->set_max_buffer_size(n);
  } else {
    output_head_.setZero(bottleneck_, n);
  }
  for (auto& f : films_)
    if (f) f->set_max_buffer_size(n);
}

void Layer::set_weights(WeightCursor& w) {
  conv_.set_weights(w);
  input_mixin_.set_weights(w);
  if (layer1x1_) layer1x1_->set_weights(w);
  if (head1x1_) head1x1_->set_weights(w);
  for (auto& f : films_)
    if (f) f->set_weights(w);
}

void Layer::process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& cond,
                    int n) TQ_NONBLOCKING {
  const int rows = static_cast<int>(z_.rows());
  if (fused_mixin_) {
    // One condition row: the mixin is an outer product, added as z is formed.
    conv_.process(x, n);
    const float* conv_out = conv_.get_output().data();
    const float* w =
        input_mixin_.is_depthwise() ? input_mixin_.depthwise_weights().data() : input_mixin_.weight().data();
    const float* c = cond.data();
    const Eigen::Index cs = cond.outerStride();
    float* z = z_.data();
    for (int t = 0; t < n; ++t) {
      const float m = c[t * cs];
      const float* a = conv_out + static_cast<Eigen::Index>(t) * rows;
      float* zt = z + static_cast<Eigen::Index>(t) * rows;
      for (int r = 0; r < rows; ++r) zt[r] = a[r] + w[r] * m;
    }
  } else {
    if (films_[kConvPre]) {
      films_[kConvPre]->apply(x, cond, n);
      conv_.process(films_[kConvPre]->get_output(), n);
    } else {
      conv_.process(x, n);
    }
    if (films_[kConvPost]) films_[kConvPost]->apply_in_place(conv_.get_output(), cond, n);
    if (films_[kInputMixinPre]) {
      films_[kInputMixinPre]->apply(cond, cond, n);
      input_mixin_.process(films_[kInputMixinPre]->get_output(), n);
    } else {
      input_mixin_.process(cond, n);
    }
    if (films_[kInputMixinPost]) films_[kInputMixinPost]->apply_in_place(input_mixin_.get_output(), cond, n);
    z_.leftCols(n) = conv_.get_output().leftCols(n) + input_mixin_.get_output().leftCols(n);
    if (films_[kActivationPre]) films_[kActivationPre]->apply_in_place(z_, cond, n);
  }

  if (gating_mode_ == GatingMode::none) {
    activation_->apply(z_.leftCols(n));
    if (films_[kActivationPost]) films_[kActivationPost]->apply_in_place(z_, cond, n);
    if (layer1x1_) layer1x1_->process(z_, n);
  } else {
    if (gating_activation_)
      gating_activation_->apply(z_.data(), rows, z_.data(), rows, n);
    else
      blending_activation_->apply(z_.data(), rows, z_.data(), rows, n);
    auto activated = z_.topRows(bottleneck_);
    if (films_[kActivationPost]) films_[kActivationPost]->apply_in_place(activated, cond, n);
    if (layer1x1_) layer1x1_->process(activated, n);
  }
  if (layer1x1_ && films_[kLayer1x1Post]) films_[kLayer1x1Post]->apply_in_place(layer1x1_->get_output(), cond, n);

  if (head1x1_) {
    if (gating_mode_ == GatingMode::none)
      head1x1_->process(z_, n);
    else
      head1x1_->process(z_.topRows(bottleneck_), n);
    if (films_[kHead1x1Post]) films_[kHead1x1Post]->apply_in_place(head1x1_->get_output(), cond, n);
    output_head_.leftCols(n) = head1x1_->get_output().leftCols(n);
  } else if (gating_mode_ != GatingMode::none) {
    output_head_.leftCols(n) = z_.topRows(bottleneck_).leftCols(n);
  }

  if (layer1x1_)
    output_next_layer_.leftCols(n) = x.leftCols(n) + layer1x1_->get_output().leftCols(n);
  else
    output_next_layer_.leftCols(n) = x.leftCols(n);
}

}  // namespace nam::wavenet
