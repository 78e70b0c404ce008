#pragma once
// DelaySection: the tempo-synced stereo feedback delay of the time unit. The
// channels cross-feed into each other's repeats, which are band-limited and
// saturated in the loop; the right line takes the dry right signal at 0.65.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/delay_line.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/unit_settings.h"

namespace mpc {

class DelaySection {
 public:
  // Sizes the lines for fs (up to 2.05 s) and clears everything. Allocates.
  // Thread: the plugin's prepare.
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

  // The delay time the section glides to, in samples. Thread: audio.
  float target_time() const { return target_; }
  // Largest delay the lines are read at, in samples. Thread: any.
  int32_t max_delay() const { return left_.max_delay(); }

 private:
  // The frame's work, inlined into both process calls.
  inline void frame(float& l, float& r) TQ_NONBLOCKING;
  float fs_ = 44100.0f;
  DelayLine left_, right_;
  float max_read_ = 1.0f;  // the lines' maximum delay
  float target_ = 2.0f;
  float time_ = -1.0f;  // smoothed time in samples
  float mix_target_ = 0.0f;
  float mix_ = 0.0f;
  float feedback_ = 0.0f;
  float cross_ = 0.35f;
  float kh_ = 0.0f, kl_ = 0.0f;
  // Left and right run in step in lanes 0 and 1.
  Float4 hp_ = {};  // the high-passes' inner low-pass states
  Float4 lp_ = {};
};

}  // namespace mpc
