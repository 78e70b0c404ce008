#pragma once
// SincResampler: converts a stream from one rate to another with a 32-tap
// windowed-sinc kernel (4-term Blackman-Harris window) tabulated at 128 phases,
// linearly interpolated between neighbouring phases. It delays the signal by 16
// samples of its input rate.
#include <cstdint>
#include <vector>

#include "base/realtime.h"
#include "plugin/sinc_kernel.h"

namespace mpc {

// Whether the engine converts between a host rate and a model rate at all: one
// decision from one ratio for both directions, |host / model - 1| > 0.002, so that
// the FIFO between them is never fed at a rate the host side does not read.
// Thread: any.
bool resampling_needed(double host_rate, double model_rate);

class SincResampler {
 public:
  static constexpr int kTaps = SincKernel::kTaps;
  static constexpr int kPhases = SincKernel::kPhases;

  // Sizes the input buffer for max_in samples per call, builds the kernel for the
  // two rates and resets. Thread: prepare (allocates).
  void prepare(int32_t max_in, double rate_in, double rate_out);
  // Builds the kernel for two new rates (unless it is already for them) and
  // resets, keeping the buffer. Thread: audio (no allocation).
  void set_rates(double rate_in, double rate_out) TQ_NONBLOCKING;
  // The same with a kernel built elsewhere. Thread: audio.
  void set_kernel(const SincKernel& kernel) TQ_NONBLOCKING;
  // Zeros the history: fill 32, position 16, nothing to skip. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Appends input (what does not fit is dropped) and emits at most max_out samples;
  // answers how many. Any step works: one longer than the buffer skips input it
  // has not received yet. Thread: audio.
  int32_t process(const float* input, int32_t count, float* output, int32_t max_out) TQ_NONBLOCKING;

  double step() const { return step_; }
  // Kernel row (phase) j of 0..128. Thread: any.
  const float* row(int j) const { return kernel_.rows[j]; }
  // The 32-tap sums of rows j and j + 1 against x, the vector form the process
  // uses, and the plain one it must agree with. Thread: any.
  static void row_sums(const float* row_j, const float* x, float& a, float& b) TQ_NONBLOCKING;
  static void row_sums_scalar(const float* row_j, const float* x, float& a, float& b) TQ_NONBLOCKING;

 private:
  SincKernel kernel_;
  std::vector<float> buffer_;
  int32_t fill_ = 32;
  double position_ = 16.0;
  double step_ = 1.0;
  double skip_ = 0.0;  // input samples still to drop: the position is past them
};

}  // namespace mpc
