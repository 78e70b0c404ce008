#pragma once
// PhaserSection: the phaser of the modulation unit: swept all-pass stages with feedback.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/unit_settings.h"

namespace mpc {

class PhaserSection {
 public:
  static constexpr int32_t kMaxStages = 12;
  // The coefficients follow the LFO every this many frames.
  static constexpr int32_t kCoefficientCadence = 8;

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

 private:
  // The frame's work, inlined into both process calls.
  inline void frame(float& l, float& r) TQ_NONBLOCKING;
  // The all-pass coefficient for a sweep position t in [-1, 1].
  float coefficient(float t) const TQ_NONBLOCKING;

  float fs_ = 44100.0f;
  // Block values.
  float increment_ = 0.0f;
  float depth_ = 0.0f;
  float centre_ = 800.0f;
  float resonance_ = 0.0f;
  float mix_ = 0.5f;
  int32_t stages_ = 4;
  // Memories.
  float phase_ = 0.0f;
  // Frames since the last coefficient update, kept below the cadence.
  int32_t counter_ = 0;
  // Left and right run in step in lanes 0 and 1.
  Float4 k_ = {};
  Float4 states_[kMaxStages] = {};
  Float4 feedback_ = {};
  float smoothed_mix_ = 0.0f;
};

}  // namespace mpc
