#pragma once
// One residual block of a WaveNet layer array. Per block it takes the residual
// stream X (channels rows) and the condition (condition_size rows) and produces
//   output_next_layer: X + layer1x1(activation(z))  (or X itself without layer1x1)
//   head output:       activation(z), or head1x1 of it
// where z = conv(X) + input_mixin(cond), with up to eight optional FiLM
// modulations at fixed points.
#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/realtime.h"
#include "engine/activations.h"
#include "engine/blending_activation.h"
#include "engine/conv1d.h"
#include "engine/conv1x1.h"
#include "engine/gating_activation.h"
#include "engine/weight_cursor.h"
#include "wavenet/film.h"
#include "wavenet/wavenet_config.h"

namespace nam::wavenet {

struct LayerParams {
  int condition_size = 1;
  int channels = 1;
  int bottleneck = 1;
  int kernel_size = 1;
  int dilation = 1;
  ActivationConfig activation;
  GatingMode gating_mode = GatingMode::none;
  int groups_input = 1;
  int groups_input_mixin = 1;
  Layer1x1Params layer1x1;
  Head1x1Params head1x1;
  ActivationConfig secondary_activation;
  FiLMParams conv_pre_film;
  FiLMParams conv_post_film;
  FiLMParams input_mixin_pre_film;
  FiLMParams input_mixin_post_film;
  FiLMParams activation_pre_film;
  FiLMParams activation_post_film;
  FiLMParams layer1x1_post_film;
  FiLMParams head1x1_post_film;
};

class Layer {
 public:
  // Builds every part; throws std::invalid_argument / std::runtime_error for
  // inconsistent options. Thread: loader.
  explicit Layer(const LayerParams& params);
  Layer(Layer&&) = default;
  Layer& operator=(Layer&&) = default;

  // Thread: loader / prepare. Clears the convolution history.
  void set_max_buffer_size(int max_frames);
  // conv, input_mixin, layer1x1, head1x1, then each FiLM in slot order.
  // Thread: loader.
  void set_weights(WeightCursor& weights);
  // x: channels rows, cond: condition_size rows, both read in their first
  // num_frames columns. With head_sum (head_output_size() rows), the head
  // output's first num_frames columns are also added into it. Thread: audio.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& cond,
               int num_frames, Eigen::MatrixXf* head_sum = nullptr) TQ_NONBLOCKING;

  const Eigen::MatrixXf& get_output_next_layer() const { return output_next_layer_; }
  // The head 1x1's output when there is one, else z itself when
  // z_is_head_output(), else output_head; head_output_size() rows.
  const Eigen::MatrixXf& get_head_output() const {
    if (head1x1_) return head1x1_->get_output();
    return z_is_head_output_ ? z_ : output_head_;
  }
  bool z_is_head_output() const { return z_is_head_output_; }
  int head_output_size() const { return head1x1_ ? head1x1_->get_out_channels() : bottleneck_; }
  int channels() const { return channels_; }
  // The dilated convolution: its shape and weights. Its history is the layer's
  // (below), since the layer may run the convolution itself.
  const Conv1D& conv() const { return conv_; }

  // Exact-prewarm support over the convolution history: whether a steady frame
  // was captured since the weights were loaded; save the last frame written;
  // refill the whole history with it. Thread: loader / prewarm.
  bool has_steady_frame() const;
  void capture_steady_frame();
  void restore_steady_frame();
  // The activation buffer: conv_out_channels rows.
  const Eigen::MatrixXf& z() const { return z_; }

 private:
  enum Slot {
    kConvPre,
    kConvPost,
    kInputMixinPre,
    kInputMixinPost,
    kActivationPre,
    kActivationPost,
    kLayer1x1Post,
    kHead1x1Post,
    kNumSlots
  };

  Conv1D conv_;
  Conv1x1 input_mixin_;
  std::unique_ptr<Conv1x1> layer1x1_;
  std::unique_ptr<Conv1x1> head1x1_;
  Eigen::MatrixXf z_;
  Eigen::MatrixXf output_next_layer_;
  Eigen::MatrixXf output_head_;
  std::shared_ptr<activations::Activation> activation_;
  GatingMode gating_mode_;
  int bottleneck_;
  int channels_;
  int condition_size_;
  bool z_is_head_output_ = false;
  std::unique_ptr<activations::GatingActivation> gating_activation_;
  std::unique_ptr<activations::BlendingActivation> blending_activation_;
  std::unique_ptr<FiLM> films_[kNumSlots];
  // Without FiLM the layer runs fused kernels over its own history: the
  // convolution taps, bias and input mixin in one pass per frame, then the
  // activation, then layer1x1 and the residual sum in one pass. Weights are
  // packed column by column (one input channel's output rows contiguous).
  bool fused_ = false;
  Eigen::VectorXf conv_w_;   // kernel_size x channels x conv_out
  Eigen::VectorXf conv_b_;   // conv_out
  Eigen::VectorXf mixin_w_;  // condition_size x conv_out
  Eigen::VectorXf l1_w_;     // bottleneck x channels
  Eigen::VectorXf l1_b_;     // channels
  Eigen::MatrixXf history_;  // channels x (2 lookback + max frames)
  std::int64_t write_pos_ = 0;
  std::int64_t lookback_ = 0;
  Eigen::VectorXf steady_frame_;
  bool has_steady_frame_ = false;
};

}  // namespace nam::wavenet
