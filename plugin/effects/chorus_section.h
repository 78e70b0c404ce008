#pragma once
// ChorusSection: the chorus of the modulation unit: two swept voices per channel.
#include <cstdint>
#include <vector>

#include "base/realtime.h"
#include "plugin/effects/delay_line.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/unit_settings.h"

namespace mpc {

class ChorusSection {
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
  Int4 lane_start_ = {};  // where each voice's line starts: left, right, left, right
  // Block values.
  float increment1_ = 0.0f;
  float increment2_ = 0.0f;
  float centre_ = 0.0f;
  Float4 centres_ = {};  // voice 1 left and right, voice 2 left and right
  Float4 limits_ = {};   // the lines' largest delay
  bool offset_wraps_once_ = true;
  float swing_ = 0.0f;
  float offset_ = 0.3f;
  float g2_ = 0.35f;
  float mix_ = 0.0f;
  // Memories.
  float phase1_ = 0.0f;
  float phase2_ = 0.25f;
  float smoothed_mix_ = 0.0f;
};

}  // namespace mpc
