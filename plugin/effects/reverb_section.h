#pragma once
// ReverbSection: the reverb of the time unit: pre-delay, diffusers and an eight-line network.
#include <cstdint>
#include <vector>

#include "base/realtime.h"
#include "plugin/effects/delay_line.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/unit_settings.h"

namespace mpc {

class ReverbSection {
 public:
  static constexpr int32_t kLines = 8;
  static constexpr int32_t kDiffusers = 4;

  // Sizes the lines for fs and clears everything. Allocates. Thread: the plugin's prepare.
  void prepare(float fs);
  // The unit's reset: lines, states and phases back to their start. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Per-block set-up while on; start_up is set in the first block after being off.
  // Thread: audio.
  void setup(const UnitSettings& settings, double tempo, bool start_up) TQ_NONBLOCKING;
  // One stereo frame in place. Thread: audio.
  void process(float& l, float& r) TQ_NONBLOCKING;
  // n stereo frames in place. Thread: audio.
  void process(float* __restrict left, float* __restrict right, int32_t n) __restrict TQ_NONBLOCKING;

  // Entry (k, j) of the network's mixing matrix: +1 or -1. Thread: any.
  static float hadamard(int32_t k, int32_t j) TQ_NONBLOCKING;
  // Length in samples and gain of network line k for the last block. Thread: audio.
  float line_length(int32_t k) const { return length4_[k / 4][k % 4]; }
  float line_gain(int32_t k) const { return gain4_[k / 4][k % 4]; }

 private:
  // The frame's work, inlined into both process calls.
  inline void frame(float& l, float& r) TQ_NONBLOCKING;
  void clear_lines() TQ_NONBLOCKING;

  // A diffusing all-pass of exact length, its cells inside diffuser_cells_.
  struct Diffuser {
    float* buf = nullptr;
    int32_t length = 1;
    int32_t index = 0;
  };

  float fs_ = 44100.0f;
  // The network lines, run in step: each a power-of-two ring of its own size,
  // back to back in one block, all written at one shared index (masked by each
  // line's size).
  std::vector<float> line_cells_;
  Int4 line_offset4_[2] = {};  // where each line starts in line_cells_
  Int4 line_mask4_[2] = {};
  Float4 line_max_[2] = {};  // largest delay of each line
  int32_t line_write_ = 0;
  int32_t line_wrap_ = 15;  // mask of the largest line
  DelayLine predelay_;
  DelayLine pitch_;
  std::vector<float> diffuser_cells_;
  Diffuser diffusers_[kDiffusers];
  int32_t window_ = 16;           // pitch window, samples
  Float4 mixer_[kLines][2] = {};  // column j of the mixing matrix
  // Block values.
  Float4 length4_[2] = {};
  Float4 gain4_[2] = {};
  bool in_range_ = false;  // every swung delay stays inside its line
  // What the lengths, gains and damping were designed for.
  float last_scale_ = -1.0f;
  float last_rt_ = -1.0f;
  float last_fd_ = -1.0f;
  float kd_ = 0.0f;
  float predelay_samples_ = 1.0f;
  float diffusion_ = 0.55f;
  float shimmer_ = 0.0f;
  float shimmer_hp_k_ = 0.0f;
  float lfo_increment_ = 0.0f;
  float pitch_increment_ = 0.0f;
  float mix_ = 0.0f;
  // Memories.
  Float4 damp_[2] = {};
  float lfo_phase_ = 0.0f;
  float pitch_phase_ = 0.0f;
  float last_shimmer_ = 0.0f;
  // The shimmer feed's 20 Hz high-pass state: keeps the pitch loop from
  // building up at DC, where the damping does not act.
  float shimmer_hp_ = 0.0f;
  float smoothed_mix_ = 0.0f;
};

}  // namespace mpc
