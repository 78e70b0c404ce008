#pragma once
// ReverbSection: the reverb of the time unit: pre-delay, diffusers and an eight-line network.
#include <cstdint>
#include <vector>

#include "engine/realtime.h"
#include "plugin/effects/delay_line.h"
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

  // Entry (k, j) of the network's mixing matrix: +1 or -1. Thread: any.
  static float hadamard(int32_t k, int32_t j) TQ_NONBLOCKING;
  // Length in samples and gain of network line k for the last block. Thread: audio.
  float line_length(int32_t k) const { return length_[k]; }
  float line_gain(int32_t k) const { return gain_[k]; }

 private:
  // A diffusing all-pass of exact length.
  struct Diffuser {
    std::vector<float> buf;
    int32_t index = 0;
  };

  float fs_ = 44100.0f;
  DelayLine lines_[kLines];
  DelayLine predelay_;
  DelayLine pitch_;
  Diffuser diffusers_[kDiffusers];
  int32_t window_ = 16;  // pitch window, samples
  float mixer_[kLines][kLines] = {};
  // Block values.
  float length_[kLines] = {};
  float gain_[kLines] = {};
  float kd_ = 0.0f;
  float predelay_samples_ = 1.0f;
  float diffusion_ = 0.55f;
  float shimmer_ = 0.0f;
  float shimmer_hp_k_ = 0.0f;
  float lfo_increment_ = 0.0f;
  float pitch_increment_ = 0.0f;
  float mix_ = 0.0f;
  // Memories.
  float damp_[kLines] = {};
  float lfo_phase_ = 0.0f;
  float pitch_phase_ = 0.0f;
  float last_shimmer_ = 0.0f;
  // The shimmer feed's 20 Hz high-pass state: keeps the pitch loop from
  // building up at DC, where the damping does not act.
  float shimmer_hp_ = 0.0f;
  float smoothed_mix_ = 0.0f;
};

}  // namespace mpc
