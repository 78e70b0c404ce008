#pragma once
// A2FastModel<Ch>: the fused runtime for WaveNets of the A2 shape (Ch = 3 or 8).
// Weights live in fixed arrays laid out for the block kernel; audio runs in
// blocks of at most 256 frames. A prewarm with a constant input remembers the
// steady state it reaches, so a later prewarm with the same input only refills
// the histories.

#include <cstdint>
#include <vector>

#include "engine/dsp.h"
#include "wavenet/a2_kernel.h"

namespace nam {
namespace a2 {

template <int Ch>
class A2FastModel : public DSP {
 public:
  static_assert(Ch == 3 || Ch == 8, "A2 models have 3 or 8 channels");

  // Reads the flat weight list (taken over and released before returning).
  // Throws std::runtime_error when the list is short or has a surplus.
  // Thread: loader.
  A2FastModel(std::vector<float> weights, double expected_sample_rate);
  ~A2FastModel() override = default;

  // Thread: loader (never during process).
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  bool prewarm_is_exact() const override { return true; }
  // Any num_frames: the block is cut into kernel blocks. Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  int prewarm_samples() override { return prewarm_sample_count_; }
  // Sizes every buffer for min(n, 256) frames (256 for n < 1) and clears every
  // history. Thread: loader / prepare.
  void set_max_buffer_size(int size) override;

  // Inspection, for tests and benchmarks. Thread: the model's owner.
  int block_size() const { return state_.block_size; }
  std::int64_t kernel_calls() const { return kernel_calls_; }
  const A2State<Ch>& state() const { return state_; }

 private:
  void load_weights(const std::vector<float>& weights);
  void run_block(const double* in, double* out, int n) TQ_NONBLOCKING;

  A2State<Ch> state_;
  int32_t prewarm_sample_count_ = 0;
  bool has_steady_state_ = false;
  double steady_seed_ = 0.0;
  double steady_output_ = 0.0;
  std::int64_t kernel_calls_ = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;

}  // namespace a2
}  // namespace nam
