/*
 * Computes one WaveNet layer: a dilated convolution plus a projection of the condition, an
 * activation, then a residual output for the next layer and a contribution to the head sum. The
 * constructor picks one of two paths: without FiLM the layer is fused and runs on packed weights
 * and its own history, otherwise each submodule runs in turn with its own buffers. Weights are
 * loaded through the submodules either way and then packed for the fused path. Buffers must be
 * sized and weights set before process runs, and x, cond and head_sum must hold at least n
 * columns.
 */
#include "wavenet/wavenet_layer.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/history_rewind.h"
#include "engine/stream_text.h"
#include "wavenet/layer_kernel_signature.h"

#if defined(__x86_64__) && defined(TQ_LAYER_HAVE_AVX2_FILE)
#include "engine/cpu_features.h"
// Defined only when the build also supplies the AVX2 source, so the declarations and the kernel
// choice below never name functions that would fail to link.
#define TQ_LAYER_AVX2 1
#endif

namespace nam::wavenet {

#if defined(TQ_LAYER_AVX2)
// wavenet_layer_avx2.cpp, one per fixed shape.
#define TQ_CONV_AVX2(RT, CT) TQ_LAYER_CONV_KERNEL(conv_mixin_avx2_##RT##_##CT);
// These shapes must stay in step with the ones pick_conv_kernel returns.
TQ_CONV_AVX2(8, 8)
TQ_CONV_AVX2(16, 8)
TQ_CONV_AVX2(16, 16)
TQ_CONV_AVX2(32, 16)
#undef TQ_CONV_AVX2
#define TQ_RESIDUAL_AVX2(CT) TQ_LAYER_RESIDUAL_KERNEL(residual_avx2_##CT);
TQ_RESIDUAL_AVX2(8)
TQ_RESIDUAL_AVX2(16)
TQ_RESIDUAL_AVX2(24)
TQ_RESIDUAL_AVX2(32)
#undef TQ_RESIDUAL_AVX2
#endif

#if defined(__ARM_NEON)
// wavenet_layer_neon.cpp, one per fixed shape.
#define TQ_CONV_NEON(RT, CT) TQ_LAYER_CONV_KERNEL(conv_mixin_neon_##RT##_##CT);
TQ_CONV_NEON(8, 8)
TQ_CONV_NEON(16, 8)
TQ_CONV_NEON(16, 16)
TQ_CONV_NEON(32, 16)
#undef TQ_CONV_NEON
#define TQ_RESIDUAL_NEON(CT) TQ_LAYER_RESIDUAL_KERNEL(residual_neon_##CT);
TQ_RESIDUAL_NEON(4)
TQ_RESIDUAL_NEON(8)
TQ_RESIDUAL_NEON(12)
TQ_RESIDUAL_NEON(16)
TQ_RESIDUAL_NEON(24)
TQ_RESIDUAL_NEON(32)
#undef TQ_RESIDUAL_NEON
#endif

namespace {

// Gated and blended layers need two convolution rows per bottleneck channel, so a bottleneck of 8
// gives 16 rows, and 8 without gating.
int conv_out_channels(const LayerParams& p) {
  if (p.gating_mode == GatingMode::none) return p.bottleneck;
  // Doubled in 64 bits: a bottleneck from a file may be near the 32-bit limit.
  const std::int64_t rows = 2 * static_cast<std::int64_t>(p.bottleneck);
  if (rows > std::numeric_limits<int>::max())
    throw std::runtime_error("WaveNet layer: bottleneck (" + std::to_string(p.bottleneck) + ") is too large");
  return static_cast<int>(rows);
}

// z(:, t) = bias + sum over taps and input channels of W_k(:, i) h_k(i, t)
//          + sum over condition rows of M(:, j) cond(j, t).
// RT is the row count when known at compile time (Eigen::Dynamic otherwise), so
// that the accumulator lives in registers and the row loop is vectorised.
template <int RT, int CT>
void conv_mixin_kernel(int rows, const float* history, std::int64_t first_col, int channels_runtime, int taps,
                       std::int64_t dilation, const float* w, const float* bias, const float* mixin, int cond_rows,
                       const float* cond, Eigen::Index cond_stride, float* z, int n) TQ_NONBLOCKING {
  using Vec = Eigen::Matrix<float, RT, 1>;
  // Packed weights and z are 16-byte aligned and fixed row counts are multiples
  // of 4, so every column starts aligned and the loads fold into the products.
  using ConstMap = Eigen::Map<const Vec, RT == Eigen::Dynamic ? Eigen::Unaligned : Eigen::Aligned16>;
  using OutMap = Eigen::Map<Vec, RT == Eigen::Dynamic ? Eigen::Unaligned : Eigen::Aligned16>;
  // The last tap is the current frame and tap 0 the oldest: with 3 taps and dilation 4, taps 0, 1
  // and 2 read frames t - 8, t - 4 and t. The caller must keep (taps - 1) * dilation valid columns
  // before first_col.
  const std::int64_t last = taps - 1;
  const int channels = CT == Eigen::Dynamic ? channels_runtime : CT;
  const ConstMap b(bias, rows);
  auto frame = [&](auto& acc, int t) {
    acc = b;
    for (int k = 0; k < taps; ++k) {
      const float* h = history + (first_col + t + (k - last) * dilation) * channels;
      // Taps are packed one after another, each a column-major block of rows by channels: with 16
      // rows and 8 channels, tap 1 starts at float 128.
      const float* wk = w + static_cast<std::size_t>(k) * channels * rows;
      if constexpr (CT != Eigen::Dynamic && CT % 4 == 0) {
        // Four input values per load; each broadcast is then one shuffle.
        for (int i = 0; i < CT; i += 4) {
          const Eigen::Vector4f hv = Eigen::Map<const Eigen::Vector4f>(h + i);
          const float* wi = wk + static_cast<std::size_t>(i) * rows;
          acc.noalias() += ConstMap(wi, rows) * hv[0];
          acc.noalias() += ConstMap(wi + rows, rows) * hv[1];
          acc.noalias() += ConstMap(wi + 2 * rows, rows) * hv[2];
          acc.noalias() += ConstMap(wi + 3 * rows, rows) * hv[3];
        }
      } else {
        for (int i = 0; i < channels; ++i)
          acc.noalias() += ConstMap(wk + static_cast<std::size_t>(i) * rows, rows) * h[i];
      }
    }
    // The condition may be a view into a taller matrix, so frames are found by its stride and not
    // by cond_rows.
    const float* c = cond + static_cast<Eigen::Index>(t) * cond_stride;
    for (int j = 0; j < cond_rows; ++j)
      acc.noalias() += ConstMap(mixin + static_cast<std::size_t>(j) * rows, rows) * c[j];
  };
  for (int t = 0; t < n; ++t) {
    OutMap out(z + static_cast<Eigen::Index>(t) * rows, rows);
    if constexpr (RT == Eigen::Dynamic) {
      frame(out, t);  // a dynamic-size temporary would allocate: accumulate in place
    } else {
      // A local accumulator cannot alias the weights or the history, and z is written once per
      // frame instead of once per product.
      Vec acc;
      frame(acc, t);
      out = acc;
    }
  }
}

// out(:, t) = x(:, t) + (bias + sum over j of W(:, j) a(j, t)), for a 1x1 of
// `inputs` rows (read with column stride a_stride) to CT (or rows) rows. With
// a head sum (`inputs` rows per frame), head(:, t) += a(:, t) on the way.
template <int CT>
void residual_kernel(int rows, const float* a, Eigen::Index a_stride, int inputs, const float* w, const float* bias,
                     const float* x, Eigen::Index x_stride, float* out, float* head, int n) TQ_NONBLOCKING {
  using Vec = Eigen::Matrix<float, CT, 1>;
  using ConstMap = Eigen::Map<const Vec, CT == Eigen::Dynamic ? Eigen::Unaligned : Eigen::Aligned16>;
  using AnyMap = Eigen::Map<const Vec>;
  const ConstMap b(bias, rows);
  for (int t = 0; t < n; ++t) {
    Eigen::Map<Vec> o(out + static_cast<Eigen::Index>(t) * rows, rows);
    // The stride can be larger than the number of inputs: a gated layer with bottleneck 8 steps 16
    // floats per frame and reads only the first 8.
    const float* at = a + static_cast<Eigen::Index>(t) * a_stride;
    const AnyMap xt(x + static_cast<Eigen::Index>(t) * x_stride, rows);
    if constexpr (CT == Eigen::Dynamic) {
      o = b;
      for (int j = 0; j < inputs; ++j) o.noalias() += ConstMap(w + static_cast<std::size_t>(j) * rows, rows) * at[j];
      o += xt;
    } else {
      Vec acc = b;
      for (int j = 0; j < inputs; ++j) acc.noalias() += ConstMap(w + static_cast<std::size_t>(j) * rows, rows) * at[j];
      o = xt + acc;
    }
    // The head is stepped by exactly `inputs` floats per frame, so it must be a packed matrix with
    // that many rows; process checks this before passing it.
    if (head)
      Eigen::Map<Eigen::VectorXf>(head + static_cast<Eigen::Index>(t) * inputs, inputs) +=
          Eigen::Map<const Eigen::VectorXf>(at, inputs);
  }
}

#if defined(TQ_LAYER_AVX2)
// Decided once while the library loads, before any audio thread can run.
const bool kHasAvx2 = cpu_has_avx2();
#endif

using ConvMixinKernel = decltype(&conv_mixin_kernel<Eigen::Dynamic, Eigen::Dynamic>);
using ResidualKernel = decltype(&residual_kernel<Eigen::Dynamic>);

// Fixed sizes for the common widths (plain and gated layers of 8 and 16
// channels); any other shape takes the general loop.
ConvMixinKernel pick_conv_kernel(int rows, int channels) {
  // The order of the tests matters: instruction-set kernels first, then portable kernels with both
  // sizes fixed, then those with only the row count fixed. For example, 8 rows and 4 channels
  // match no pair and get the <8, D> kernel.
  constexpr int D = Eigen::Dynamic;
#if defined(TQ_LAYER_AVX2)
  if (kHasAvx2) {
    if (rows == 8 && channels == 8) return &conv_mixin_avx2_8_8;
    if (rows == 16 && channels == 8) return &conv_mixin_avx2_16_8;
    if (rows == 16 && channels == 16) return &conv_mixin_avx2_16_16;
    if (rows == 32 && channels == 16) return &conv_mixin_avx2_32_16;
  }
#endif
#if defined(__ARM_NEON)
  if (rows == 8 && channels == 8) return &conv_mixin_neon_8_8;
  if (rows == 16 && channels == 8) return &conv_mixin_neon_16_8;
  if (rows == 16 && channels == 16) return &conv_mixin_neon_16_16;
  if (rows == 32 && channels == 16) return &conv_mixin_neon_32_16;
#endif
  if (rows == 8 && channels == 8) return &conv_mixin_kernel<8, 8>;
  if (rows == 16 && channels == 8) return &conv_mixin_kernel<16, 8>;
  if (rows == 16 && channels == 16) return &conv_mixin_kernel<16, 16>;
  if (rows == 32 && channels == 16) return &conv_mixin_kernel<32, 16>;
  switch (rows) {
    case 4:
      return &conv_mixin_kernel<4, D>;
    case 8:
      return &conv_mixin_kernel<8, D>;
    case 12:
      return &conv_mixin_kernel<12, D>;
    case 16:
      return &conv_mixin_kernel<16, D>;
    case 24:
      return &conv_mixin_kernel<24, D>;
    case 32:
      return &conv_mixin_kernel<32, D>;
    default:
      return &conv_mixin_kernel<D, D>;
  }
}

// Only the output width is fixed here; the number of inputs stays a runtime argument, so the
// bottleneck does not affect the choice.
ResidualKernel pick_residual_kernel(int rows) {
#if defined(TQ_LAYER_AVX2)
  if (kHasAvx2) {
    switch (rows) {
      case 8:
        return &residual_avx2_8;
      case 16:
        return &residual_avx2_16;
      case 24:
        return &residual_avx2_24;
      case 32:
        return &residual_avx2_32;
      // Leaves only this switch: widths such as 4 and 12, which have no AVX2 kernel, go on to the
      // portable table at the end.
      default:
        break;
    }
  }
#endif
#if defined(__ARM_NEON)
  switch (rows) {
    case 4:
      return &residual_neon_4;
    case 8:
      return &residual_neon_8;
    case 12:
      return &residual_neon_12;
    case 16:
      return &residual_neon_16;
    case 24:
      return &residual_neon_24;
    case 32:
      return &residual_neon_32;
    default:
      break;
  }
#endif
  switch (rows) {
    case 4:
      return &residual_kernel<4>;
    case 8:
      return &residual_kernel<8>;
    case 12:
      return &residual_kernel<12>;
    case 16:
      return &residual_kernel<16>;
    case 24:
      return &residual_kernel<24>;
    case 32:
      return &residual_kernel<32>;
    default:
      return &residual_kernel<Eigen::Dynamic>;
  }
}

// A pointwise convolution as a dense column-major matrix (out x in), with its
// grouping zeros or its diagonal spelt out.
Eigen::MatrixXf dense_1x1(const Conv1x1& c) {
  // Depthwise weights are held as one value per channel; 2 and 3 become the rows (2, 0) and (0,
  // 3). The fused kernels can then treat every grouping as a full matrix, at the cost of
  // multiplying the zeros.
  if (c.is_depthwise()) return c.depthwise_weights().asDiagonal();
  return c.weight();
}

Eigen::MatrixXf dense_tap(const Conv1D& c, int k) {
  if (c.is_depthwise()) return c.depthwise_weights()[static_cast<size_t>(k)].asDiagonal();
  return c.tap_weights()[static_cast<size_t>(k)];
}

}  // namespace

// The submodules are built even for a fused layer, because they read their weights from the cursor
// and give the sizes used later. An invalid combination of settings throws, so a constructed layer
// has passed these checks.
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
    // Without the 1x1 nothing maps bottleneck rows back to channels rows, so the two widths have
    // to agree.
    if (p.bottleneck != p.channels)
      throw std::invalid_argument(stream_text("When layer1x1.active is false, bottleneck (", p.bottleneck,
                                              ") must equal channels (", p.channels, ")"));
    if (p.layer1x1_post_film.active)
      throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
  }
  if (p.head1x1.active) {
    head1x1_ = std::make_unique<Conv1x1>(p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
  } else if (p.head1x1_post_film.active) {
    throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
  }
  // In this case the activated z_ already is the head output and process leaves output_head_
  // unwritten. With gating z_ has twice the rows, and with a head 1x1 the result lies in that
  // module.
  z_is_head_output_ = gating_mode_ == GatingMode::none && !p.head1x1.active;
  if (gating_mode_ != GatingMode::none) {
    auto secondary = activations::Activation::get(p.secondary_activation);
    if (gating_mode_ == GatingMode::blended)
      blending_activation_ = activations::make_blending_activation(activation_, secondary, p.bottleneck);
    else
      gating_activation_ = activations::make_gating_activation(activation_, secondary, p.bottleneck);
  }

  const int conv_out = conv_out_channels(p);
  // The order of this list, of widths and of the slot constants must agree, since one index is
  // used for all three.
  const FiLMParams* settings[kNumSlots] = {&p.conv_pre_film,         &p.conv_post_film,      &p.input_mixin_pre_film,
                                           &p.input_mixin_post_film, &p.activation_pre_film, &p.activation_post_film,
                                           &p.layer1x1_post_film,    &p.head1x1_post_film};
  // Each width is the row count of the signal at that point. After the activation it is the
  // bottleneck even for gated layers, because only the top half of z_ is used from there on.
  const int widths[kNumSlots] = {p.channels, conv_out,     p.condition_size, conv_out,
                                 conv_out,   p.bottleneck, p.channels,       p.head1x1.out_channels};
  bool any_film = false;
  for (int s = 0; s < kNumSlots; ++s) {
    const FiLMParams& f = *settings[s];
    if (!f.active) continue;
    films_[s] = std::make_unique<FiLM>(p.condition_size, widths[s], f.shift, f.groups);
    any_film = true;
  }
  // The fused kernels never store the convolution output, the mixin output or the 1x1 output
  // separately, so a single FiLM is enough to require the step-by-step path.
  fused_ = !any_film;
}

void Layer::set_max_buffer_size(int n) {
  if (fused_) {
    // This is how far the oldest tap reaches back: kernel size 3 and dilation 8 give 16 frames.
    lookback_ = static_cast<std::int64_t>(conv_.get_kernel_size() - 1) * conv_.get_dilation();
    // With a lookback of 16 and n = 64 this is 96 columns: the past frames, one full block and a
    // further lookback of room. The sum is kept in 64 bits so that the limit check sees the true
    // size.
    const std::int64_t cols = 2 * lookback_ + n;
    if (n < 0 || cols * channels_ > Conv1D::kMaxElements)
      throw std::runtime_error("WaveNet layer: history too large for the buffer size");
    history_.setZero(channels_, static_cast<Eigen::Index>(cols));
    // Starting here lets the oldest tap of the very first frame read column 0, which is zero,
    // rather than a column before the buffer.
    write_pos_ = lookback_;
  } else {
    conv_.set_max_buffer_size(n);
    input_mixin_.set_max_buffer_size(n);
  }
  z_.resize(conv_.get_out_channels(), n);
  // A fused layer applies the 1x1 inside the residual kernel from l1_w_ and l1_b_, so the module's
  // own process must not be used there and gets no buffer.
  if (layer1x1_ && !fused_) layer1x1_->set_max_buffer_size(n);
  output_next_layer_.resize(channels_, n);
  if (head1x1_)
    head1x1_->set_max_buffer_size(n);
  else
    output_head_.setZero(bottleneck_, n);
  for (auto& f : films_)
    if (f) f->set_max_buffer_size(n);
}

// The order of these calls is the order of the weights in the stream. Each module takes its share
// from the cursor, so moving one call would give wrong values to the modules after it.
void Layer::set_weights(WeightCursor& w) {
  conv_.set_weights(w);
  input_mixin_.set_weights(w);
  if (layer1x1_) layer1x1_->set_weights(w);
  if (head1x1_) head1x1_->set_weights(w);
  for (auto& f : films_)
    if (f) f->set_weights(w);
  // A frame captured earlier came from the old weights and no longer counts as this layer's steady
  // state.
  has_steady_frame_ = false;
  if (!fused_) return;

  const int rows = conv_.get_out_channels();
  const int taps = conv_.get_kernel_size();
  // Sized for the layout conv_mixin_kernel walks: 3 taps, 8 channels and 16 rows take 384 floats.
  // The copy has to be rebuilt whenever the weights of conv_ change, since the fused path reads
  // only the copy.
  conv_w_.resize(static_cast<Eigen::Index>(taps) * channels_ * rows);
  for (int k = 0; k < taps; ++k)
    conv_w_.segment(static_cast<Eigen::Index>(k) * channels_ * rows, static_cast<Eigen::Index>(channels_) * rows) =
        dense_tap(conv_, k).reshaped();
  conv_b_ = conv_.bias();
  mixin_w_ = dense_1x1(input_mixin_).reshaped();
  if (layer1x1_) {
    l1_w_ = dense_1x1(*layer1x1_).reshaped();
    l1_b_ = layer1x1_->bias();
  }
}

// A fused layer keeps its history here and not in conv_, so the steady frame is tracked here as
// well.
bool Layer::has_steady_frame() const { return fused_ ? has_steady_frame_ : conv_.has_steady_frame(); }

void Layer::capture_steady_frame() {
  if (!fused_) {
    conv_.capture_steady_frame();
    return;
  }
  if (history_.cols() == 0)
    steady_frame_ = Eigen::VectorXf::Zero(channels_);
  else
    steady_frame_ = history_.col(std::max<Eigen::Index>(static_cast<Eigen::Index>(write_pos_) - 1, 0));
  has_steady_frame_ = true;
}

void Layer::restore_steady_frame() {
  if (!fused_) {
    conv_.fill_history(conv_.steady_frame());
    return;
  }
  // Filling every column with the same frame makes each tap read that value whatever the dilation,
  // as if the input had been constant for the whole lookback. A frame must have been captured
  // first, or the row counts do not match.
  history_.colwise() = steady_frame_;
  write_pos_ = lookback_;
}

void Layer::process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& cond, int n,
                    Eigen::MatrixXf* head_sum) TQ_NONBLOCKING {
  const int rows = static_cast<int>(z_.rows());
  if (fused_) {
    // The block has to be in the history before the kernel runs, because the newest tap reads the
    // current frames from there.
    append_history(history_, write_pos_, lookback_, x, n);
    pick_conv_kernel(rows, channels_)(rows, history_.data(), write_pos_, channels_, conv_.get_kernel_size(),
                                      conv_.get_dilation(), conv_w_.data(), conv_b_.data(), mixin_w_.data(),
                                      condition_size_, cond.data(), cond.outerStride(), z_.data(), n);
    // Advanced only after the kernel, which needs write_pos_ to be the first column of this block.
    write_pos_ += n;
  } else {
    if (films_[kConvPre]) {
      // Uses the FiLM's own output buffer and not an in-place change, because x is still needed
      // unmodified for the residual sum at the end.
      films_[kConvPre]->apply(x, cond, n);
      conv_.process(films_[kConvPre]->get_output(), n);
    } else {
      conv_.process(x, n);
    }
    if (films_[kConvPost]) films_[kConvPost]->apply_in_place(conv_.get_output(), cond, n);
    if (films_[kInputMixinPre]) {
      // The condition is both the signal and the modulator here. It stays unchanged, since later
      // FiLMs of this layer read it too.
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
    if (layer1x1_ && !fused_) layer1x1_->process(z_, n);
  } else {
    // Input and output are the same buffer with the same stride, so each frame's result stays in
    // its own column. From here on only the top bottleneck_ rows of z_ are meaningful.
    if (gating_activation_)
      gating_activation_->apply(z_.data(), rows, z_.data(), rows, n);
    else
      blending_activation_->apply(z_.data(), rows, z_.data(), rows, n);
    auto activated = z_.topRows(bottleneck_);
    if (films_[kActivationPost]) films_[kActivationPost]->apply_in_place(activated, cond, n);
    if (layer1x1_ && !fused_) layer1x1_->process(activated, n);
  }
  // An active FiLM means the layer is not fused, so the 1x1 module has run and its output is valid
  // here.
  if (layer1x1_ && films_[kLayer1x1Post]) films_[kLayer1x1Post]->apply_in_place(layer1x1_->get_output(), cond, n);

  if (head1x1_) {
    if (gating_mode_ == GatingMode::none)
      head1x1_->process(z_, n);
    else
      head1x1_->process(z_.topRows(bottleneck_), n);
    if (films_[kHead1x1Post]) films_[kHead1x1Post]->apply_in_place(head1x1_->get_output(), cond, n);
  } else if (gating_mode_ != GatingMode::none) {
    output_head_.leftCols(n) = z_.topRows(bottleneck_).leftCols(n);
  }

  // Without a head 1x1 the head output is the activated rows of z, which the
  // fixed-shape residual kernels read anyway: they add them to head_sum on the
  // way. The general kernel would add a few rows per frame; one pass is faster.
  const ResidualKernel residual = fused_ ? pick_residual_kernel(channels_) : nullptr;
  // The shortcut needs a residual pass to ride on, a head output that is the activation itself,
  // and a head_sum whose row count equals the kernel's step per frame.
  const bool head_in_residual = head_sum && layer1x1_ && fused_ && !head1x1_ && head_sum->rows() == bottleneck_ &&
                                residual != &residual_kernel<Eigen::Dynamic>;
  if (layer1x1_ && fused_)
    residual(channels_, z_.data(), rows, bottleneck_, l1_w_.data(), l1_b_.data(), x.data(), x.outerStride(),
             output_next_layer_.data(), head_in_residual ? head_sum->data() : nullptr, n);
  else if (layer1x1_)
    output_next_layer_.leftCols(n) = x.leftCols(n) + layer1x1_->get_output().leftCols(n);
  else
    output_next_layer_.leftCols(n) = x.leftCols(n);
  // Adds the head output when the kernel has not, so it is counted exactly once. The sum is only
  // ever added to, so the caller has to clear it before the first layer.
  if (head_sum && !head_in_residual) head_sum->leftCols(n) += get_head_output().leftCols(n);
}

}  // namespace nam::wavenet
