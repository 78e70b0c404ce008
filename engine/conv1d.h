#pragma once
// nam::Conv1D: causal dilated convolution with its own input history.
//   output(t) = sum_k W_k x(t - (K-1-k) dilation) + bias
// Tap K-1 sees the current frame. Channels may be grouped (block-diagonal W);
// in = out = groups makes it depthwise (one weight per channel and tap).
// Matrices are column-major: one frame per column, one channel per row.
#include <Eigen/Dense>
#include <cstdint>
#include <vector>

#include "base/realtime.h"
#include "engine/weight_cursor.h"

namespace nam {

class Conv1D {
 public:
  // Largest number of elements any matrix of a layer may hold, so that sizes
  // accepted on a 64-bit machine also fit Eigen's 32-bit index on armv7.
  static constexpr std::int64_t kMaxElements = 0x7fffffff;

  Conv1D() = default;
  // Same as set_size. Thread: loader.
  Conv1D(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);

  // Validates and shapes the layer, zeroes every weight and clears the steady
  // frame. Throws std::runtime_error when groups < 1 or does not divide a channel
  // count, for negative channel counts, kernel_size < 1, dilation < 0, or a
  // look-back that does not fit a 32-bit index. Thread: loader.
  void set_size(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);
  // Reads the weights (taps fastest, then the bias) and clears the steady frame.
  // Thread: loader.
  void set_weights(WeightCursor& weights);
  // Sizes and zeroes the history and the output for blocks of up to max_frames.
  // Throws std::runtime_error for max_frames < 0 or a history too large for a
  // 32-bit index. Thread: loader / prepare.
  void set_max_buffer_size(int max_frames);

  // input: in_channels rows, the first num_frames columns are the new frames
  // (num_frames <= max_buffer_size). Writes output columns 0..num_frames-1.
  // Thread: audio.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) TQ_NONBLOCKING;

  // The result of the last process (first num_frames columns valid); read in
  // place, not kept across process or set_max_buffer_size. Thread: audio.
  const Eigen::MatrixXf& get_output() const { return output_; }
  Eigen::MatrixXf& get_output() { return output_; }

  // Shape and state accessors: the thread that owns the model.
  int get_in_channels() const { return in_channels_; }
  int get_out_channels() const { return out_channels_; }
  int get_kernel_size() const { return kernel_size_; }
  int get_dilation() const { return dilation_; }
  int get_groups() const { return groups_; }
  bool is_depthwise() const { return is_depthwise_; }
  bool has_bias() const { return bias_.size() > 0; }
  std::int64_t get_lookback() const { return lookback_; }
  int get_max_buffer_size() const { return max_buffer_size_; }
  // History column of the first frame of the next block, and the history itself.
  std::int64_t get_write_pos() const { return write_pos_; }
  const Eigen::MatrixXf& get_history() const { return history_; }

  // Sets every history column to `frame` (resizing rows to its length when they
  // differ) and the write position to the look-back. Thread: loader / prewarm.
  void fill_history(const Eigen::VectorXf& frame);
  // Saves the most recently written input frame as the steady frame.
  // Thread: loader / prewarm.
  void capture_steady_frame();
  bool has_steady_frame() const { return has_steady_frame_; }
  const Eigen::VectorXf& steady_frame() const { return steady_frame_; }

  // Weights in place, for tests and fused kernels: tap k of a dense layer
  // (out x in), or tap k of a depthwise layer (one value per channel).
  const std::vector<Eigen::MatrixXf>& tap_weights() const { return tap_weights_; }
  const std::vector<Eigen::VectorXf>& depthwise_weights() const { return depthwise_weights_; }
  const Eigen::VectorXf& bias() const { return bias_; }

 private:
  std::vector<Eigen::MatrixXf> tap_weights_;
  std::vector<Eigen::VectorXf> depthwise_weights_;
  bool is_depthwise_ = false;
  Eigen::VectorXf bias_;
  int dilation_ = 1;
  int groups_ = 1;
  Eigen::MatrixXf history_;
  std::int64_t write_pos_ = 0;
  std::int64_t lookback_ = 0;
  Eigen::VectorXf steady_frame_;
  bool has_steady_frame_ = false;
  Eigen::MatrixXf output_;
  int max_buffer_size_ = 0;

  int in_channels_ = 0;
  int out_channels_ = 0;
  int kernel_size_ = 0;
};

}  // namespace nam
