/*
 * Maps each frame through one weight matrix plus an optional bias, keeping a plain vector of
 * scales instead when each channel is its own group. The constructor fixes the shape, set_weights
 * fills it from the cursor, and set_max_buffer_size must size the output before process writes
 * into it. Nothing carries over from one block of frames to the next.
 */
#include "engine/conv1x1.h"
#include "engine/channel_grouping.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam {

namespace {
constexpr int kProductTile = 256;  // see Conv1D: keeps product scratch on the stack
constexpr std::int64_t kMaxElements = 0x7fffffff;
}  // namespace

Conv1x1::Conv1x1(int in_channels, int out_channels, bool do_bias, int groups) {
  check_channel_grouping("Conv1x1", in_channels, out_channels, groups);
  if (static_cast<std::int64_t>(in_channels) * out_channels > kMaxElements)
    throw std::runtime_error("Conv1x1: " + std::to_string(in_channels) + " x " + std::to_string(out_channels) +
                             " weights are too many");
  groups_ = groups;
  do_bias_ = do_bias;
  is_depthwise_ = in_channels == out_channels && in_channels == groups;
  if (is_depthwise_) {
    depthwise_channels_ = in_channels;
    depthwise_weights_ = Eigen::VectorXf::Zero(in_channels);
    weight_.resize(0, 0);
  } else {
    // Zeroing matters beyond a clean start: set_weights writes only the diagonal blocks and
    // process multiplies by the whole matrix, so the entries between groups must stay zero.
    weight_ = Eigen::MatrixXf::Zero(out_channels, in_channels);
    depthwise_channels_ = 0;
  }
  if (do_bias) bias_ = Eigen::VectorXf::Zero(out_channels);
}

void Conv1x1::set_weights(WeightCursor& weights) {
  if (is_depthwise_) {
    weights.require(depthwise_channels_);
    for (int ch = 0; ch < depthwise_channels_; ++ch) depthwise_weights_(ch) = weights.next();
  } else if (weight_.size() > 0 && groups_ >= 1) {
    const int out_per_group = static_cast<int>(weight_.rows()) / groups_;
    const int in_per_group = static_cast<int>(weight_.cols()) / groups_;
    // Only the diagonal blocks are in the stream: a 4 x 6 matrix with 2 groups takes 4 * 3 = 12
    // values, and group 1 fills rows 2..3 of columns 3..5.
    weights.require(static_cast<std::int64_t>(weight_.rows()) * in_per_group);
    for (int g = 0; g < groups_; ++g)
      for (int j = 0; j < out_per_group; ++j)
        for (int i = 0; i < in_per_group; ++i) weight_(g * out_per_group + j, g * in_per_group + i) = weights.next();
  }
  if (do_bias_) {
    weights.require(bias_.size());
    for (Eigen::Index o = 0; o < bias_.size(); ++o) bias_(o) = weights.next();
  }
}

void Conv1x1::set_max_buffer_size(int max_frames) {
  if (max_frames < 0)
    throw std::runtime_error("Conv1x1: max_frames must not be negative (got " + std::to_string(max_frames) + ")");
  if (static_cast<std::int64_t>(get_out_channels()) * max_frames > kMaxElements)
    throw std::runtime_error("Conv1x1: output of " + std::to_string(get_out_channels()) + " x " +
                             std::to_string(max_frames) + " is too large");
  output_.resize(get_out_channels(), max_frames);
}

void Conv1x1::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) {
  const Eigen::Index n = num_frames;
  auto out = output_.leftCols(n);
  if (is_depthwise_) {
    out.noalias() = depthwise_weights_.asDiagonal() * input.leftCols(n);
  } else {
    // A block of 600 frames runs as 256, 256 and 88 columns. noalias writes straight into the
    // output, so input must not overlap it.
    for (Eigen::Index c = 0; c < n; c += kProductTile) {
      const Eigen::Index nc = std::min<Eigen::Index>(kProductTile, n - c);
      out.middleCols(c, nc).noalias() = weight_ * input.middleCols(c, nc);
    }
  }
  if (do_bias_ && n >= 1) out.colwise() += bias_;
}

}  // namespace nam
