/*
 * Runs a dilated, optionally grouped convolution over blocks whose columns are frames, keeping
 * past input in history_ so that results carry on across blocks. set_size fixes the shape and
 * zeroes the weights, and set_weights then fills them. set_max_buffer_size derives the look-back
 * from that shape, so it must run after set_size, and again when the shape changes, before process
 * is called. process leaves its result in the first num_frames columns of output_.
 */
#include "engine/conv1d.h"
#include "engine/channel_grouping.h"
#include "engine/history_rewind.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam {

namespace {

// Products run over at most this many frames at a time, which keeps the matrix
// library's packing scratch small enough for the stack (no heap on the audio
// thread) for the layer widths the models use.
constexpr int kProductTile = 256;

}  // namespace

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups) {
  set_size(in_channels, out_channels, kernel_size, do_bias, dilation, groups);
}

void Conv1D::set_size(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups) {
  check_channel_grouping("Conv1D", in_channels, out_channels, groups);
  if (kernel_size < 1)
    throw std::runtime_error("Conv1D: kernel_size must be at least 1 (got " + std::to_string(kernel_size) + ")");
  if (dilation < 0)
    throw std::runtime_error("Conv1D: dilation must not be negative (got " + std::to_string(dilation) + ")");
  // Kernel size 3 with dilation 4 looks back 8 frames. The limit applies to twice that, since the
  // history holds two look-backs plus a block.
  const std::int64_t lookback = static_cast<std::int64_t>(kernel_size - 1) * dilation;
  if (2 * lookback > kMaxElements)
    throw std::runtime_error("Conv1D: look-back (kernel_size - 1) * dilation = " + std::to_string(lookback) +
                             " is too large");
  const std::int64_t weights = static_cast<std::int64_t>(kernel_size) * in_channels * out_channels;
  if (weights > kMaxElements) throw std::runtime_error("Conv1D: " + std::to_string(weights) + " weights are too many");

  // Members change only after the checks above, so a rejected shape leaves the previous one in
  // place.
  dilation_ = dilation;
  groups_ = groups;
  kernel_size_ = kernel_size;
  in_channels_ = in_channels;
  out_channels_ = out_channels;
  // With one group per channel, a tap's matrix would be diagonal, so a vector per tap is enough.
  // One input, one output and one group also take this path. The unused list is cleared, as
  // set_max_buffer_size treats two empty lists as no shape set.
  is_depthwise_ = in_channels == out_channels && in_channels == groups;
  if (is_depthwise_) {
    depthwise_weights_.assign(static_cast<size_t>(kernel_size), Eigen::VectorXf::Zero(in_channels));
    tap_weights_.clear();
  } else {
    tap_weights_.assign(static_cast<size_t>(kernel_size), Eigen::MatrixXf::Zero(out_channels, in_channels));
    depthwise_weights_.clear();
  }
  if (do_bias)
    bias_ = Eigen::VectorXf::Zero(out_channels);
  else
    bias_.resize(0);
  steady_frame_ = Eigen::VectorXf::Zero(in_channels);
  has_steady_frame_ = false;
}

void Conv1D::set_weights(WeightCursor& weights) {
  // A frame captured under the old weights no longer counts.
  has_steady_frame_ = false;
  const int k_taps = kernel_size_;
  if (is_depthwise_) {
    weights.require(static_cast<std::int64_t>(in_channels_) * k_taps);
    for (int ch = 0; ch < in_channels_; ++ch)
      for (int k = 0; k < k_taps; ++k) depthwise_weights_[static_cast<size_t>(k)](ch) = weights.next();
  } else if (!tap_weights_.empty() && groups_ >= 1) {
    const int out_per_group = out_channels_ / groups_;
    const int in_per_group = in_channels_ / groups_;
    weights.require(static_cast<std::int64_t>(out_channels_) * in_per_group * k_taps);
    // The tap index runs fastest, so with 3 taps the first three weights go to element (0, 0) of
    // taps 0, 1 and 2. With 4 inputs, 4 outputs and 2 groups, g = 1, j = 0, i = 1 lands at (2, 3).
    // Entries outside the group blocks keep their zeros, which stops the full matrix product from
    // mixing groups.
    for (int g = 0; g < groups_; ++g)
      for (int j = 0; j < out_per_group; ++j)
        for (int i = 0; i < in_per_group; ++i)
          for (int k = 0; k < k_taps; ++k)
            tap_weights_[static_cast<size_t>(k)](g * out_per_group + j, g * in_per_group + i) = weights.next();
  }
  // Bias values come last in the stream; without a bias the size is 0 and none are read.
  weights.require(bias_.size());
  for (Eigen::Index o = 0; o < bias_.size(); ++o) bias_(o) = weights.next();
}

void Conv1D::set_max_buffer_size(int max_frames) {
  if (max_frames < 0)
    throw std::runtime_error("Conv1D: max_frames must not be negative (got " + std::to_string(max_frames) + ")");
  const std::int64_t lookback =
      tap_weights_.empty() && depthwise_weights_.empty() ? 0 : static_cast<std::int64_t>(kernel_size_ - 1) * dilation_;
  const std::int64_t columns = 2 * lookback + max_frames;
  const std::int64_t rows = in_channels_;
  if (columns > kMaxElements || rows * columns > kMaxElements ||
      static_cast<std::int64_t>(out_channels_) * max_frames > kMaxElements)
    throw std::runtime_error("Conv1D: history of " + std::to_string(rows) + " x " + std::to_string(columns) +
                             " is too large");
  max_buffer_size_ = max_frames;
  lookback_ = lookback;
  history_.setZero(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
  // Writing starts after lookback_ zero columns, so the first block sees silence as its past.
  write_pos_ = lookback_;
  output_.setZero(out_channels_, max_frames);
}

// num_frames must not exceed the size given to set_max_buffer_size, since output_ has no more
// columns than that.
void Conv1D::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) {
  const Eigen::Index n = num_frames;
  append_history(history_, write_pos_, lookback_, input, n);

  auto out = output_.leftCols(n);
  out.setZero();
  const std::int64_t last = kernel_size_ - 1;
  for (int k = 0; k < kernel_size_; ++k) {
    // The last tap reads the current frames and tap 0 the oldest. With write_pos_ 8, kernel size 3
    // and dilation 4, the taps start at columns 0, 4 and 8.
    const Eigen::Index s = write_pos_ + (k - last) * dilation_;
    if (is_depthwise_) {
      // noalias lets Eigen add straight into out without a temporary, which is valid because
      // output_ and history_ are separate storage.
      out.noalias() += depthwise_weights_[static_cast<size_t>(k)].asDiagonal() * history_.middleCols(s, n);
    } else {
      const Eigen::MatrixXf& w = tap_weights_[static_cast<size_t>(k)];
      for (Eigen::Index c = 0; c < n; c += kProductTile) {
        // A block of 600 frames runs as 256, 256 and 88.
        const Eigen::Index nc = std::min<Eigen::Index>(kProductTile, n - c);
        out.middleCols(c, nc).noalias() += w * history_.middleCols(s + c, nc);
      }
    }
  }
  if (bias_.size() > 0) out.colwise() += bias_;
  // Advances last, because the tap positions above count from the start of this block.
  write_pos_ += n;
}

// Makes the layer behave as if frame had been its input for the whole look-back. Resizing may
// discard the old contents, which is harmless because each column is overwritten next.
void Conv1D::fill_history(const Eigen::VectorXf& frame) {
  if (history_.rows() != frame.size()) history_.resize(frame.size(), history_.cols());
  history_.colwise() = frame;
  write_pos_ = lookback_;
}

// Keeps the most recently written input frame, found one column before write_pos_. A history
// without columns yields zeros.
void Conv1D::capture_steady_frame() {
  // Without a look-back nothing may have been written yet; column 0 then holds
  // what fill_history or set_max_buffer_size left there.
  if (history_.cols() == 0)
    steady_frame_ = Eigen::VectorXf::Zero(history_.rows());
  else
    steady_frame_ = history_.col(std::max<Eigen::Index>(write_pos_ - 1, 0));
  has_steady_frame_ = true;
}

}  // namespace nam
