#pragma once
// FlangerSection: the flanger of the modulation unit: a short swept delay with saturated feedback.
#include <cstdint>
#include <vector>

#include "base/realtime.h"
#include "plugin/effects/delay_line.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/unit_settings.h"

namespace mpc {

class FlangerSection {
 public:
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
  void clear_lines() TQ_NONBLOCKING;

  float fs_ = 44100.0f;
  // The left and right lines, power-of-two rings of one size back to back in
  // cells_, written at one shared index and read as the delay lines read.
  std::vector<float> cells_;
  int32_t size_ = 16;
  int32_t write_ = 0;
  // Block values.
  float increment_ = 0.0f;
  float base_ = 1.0f;
  float sweep_ = 0.0f;
  float feedback_ = 0.0f;
  float offset_ = 0.25f;
  bool offset_wraps_once_ = true;
  Float4 limits_ = {};  // the lines' largest delay
  float mix_ = 0.5f;
  // Memories.
  float phase_ = 0.0f;
  Float4 feedback_values_ = {};  // left, right: the last reads
  float smoothed_mix_ = 0.0f;
};

}  // namespace mpc
