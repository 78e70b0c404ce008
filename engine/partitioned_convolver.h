#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include <unsupported/Eigen/FFT>

#include "base/realtime.h"
#include "engine/linear_implementation.h"

namespace nam::linear {

// One row of the convolution profile: responses up to `max_length` taps use
// `selects` under the automatic choice, a directly convolved head of `head`
// taps and FFT blocks of at most `largest_block` samples.
struct ConvolutionProfile {
  int64_t max_length;
  LinearImplementation selects;
  int head;
  int largest_block;
};

// The profile row for a response of `length` taps (the first row whose bound
// is at least `length`). Any thread.
const ConvolutionProfile& convolution_profile(int64_t length);

// Zero-latency partitioned FFT convolution of a bank of impulse responses.
//
// The first H taps (the head) are convolved directly; the rest is cut into
// levels of equal partitions whose block size doubles from level to level.
// Every level keeps a frequency-domain delay line per channel pair, and all but
// the first spread their spectral products evenly over the samples of the next
// block, so no single sample pays for a large product. Results are added into a
// per-pair output ring (overlap-add). The output equals direct convolution.
//
// Channel rule as for the Linear model: pair i = 0..max(in, out) - 1 filters
// input (in == 1 ? 0 : i) with response (R == 1 ? 0 : i) into output
// (out == 1 ? 0 : i).
class PartitionedConvolver {
 public:
  PartitionedConvolver();
  ~PartitionedConvolver();
  PartitionedConvolver(const PartitionedConvolver&) = delete;
  PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

  // Plans levels and allocates every buffer for these responses (all of the
  // same length, at least 1 tap; one response or max(in, out) of them), then
  // prepares the FFT tables so that process never allocates. Loader thread.
  void build(const std::vector<std::vector<float>>& responses, int in_channels, int out_channels);

  // Convolves n frames. histories[c] is input channel c's float history, with the
  // block's n samples at [offset, offset + n) and at least length() - 1 past
  // samples before it. outputs[o] is overwritten with bias[o] plus the
  // convolution. Audio thread.
  void process(const float* const* histories, int64_t offset, const float* bias, double* const* outputs,
               int n) TQ_NONBLOCKING;

  // Puts every level and ring into the state reached after input channel c has
  // been `values[c]` forever (values may be null: silence). The caller's
  // histories must already hold those values. Loader or audio thread (no
  // allocation).
  void warm_start(const float* values) TQ_NONBLOCKING;

  // Plan facts, for tests and benchmarks. Any thread, after build.
  struct LevelInfo {
    int offset;
    int block;
    int partitions;
  };
  std::vector<LevelInfo> levels() const;
  int head_length() const { return head_; }
  int ring_length() const { return ring_length_; }
  int64_t length() const { return length_; }

 private:
  struct FftChannelState;
  struct PartitionLevel;

  void finish_block(PartitionLevel& level, FftChannelState& state, int response, int pair) TQ_NONBLOCKING;
  void run_work(PartitionLevel& level, FftChannelState& state, int response, int pair, int steps) TQ_NONBLOCKING;
  void complete_input_block(PartitionLevel& level, FftChannelState& state, int response, int pair,
                            int64_t block_time) TQ_NONBLOCKING;
  void add_to_ring(int pair, int64_t position, const float* values, float scale, int count) TQ_NONBLOCKING;

  int in_channels_ = 1;
  int out_channels_ = 1;
  int pairs_ = 1;
  int responses_ = 1;
  int64_t length_ = 0;
  int head_ = 0;
  int ring_length_ = 0;
  int64_t counter_ = 0;
  std::vector<std::vector<float>> head_responses_;  // first H taps, reversed
  std::vector<std::unique_ptr<PartitionLevel>> levels_;
  std::vector<std::vector<float>> rings_;
  std::vector<float> scratch_;  // one segment of pair output
};

}  // namespace nam::linear
