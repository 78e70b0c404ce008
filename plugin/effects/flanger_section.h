#pragma once
// FlangerSection: the flanger of the modulation unit: a short swept delay with saturated feedback.
#include "base/realtime.h"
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

 private:
  float fs_ = 44100.0f;
};

}  // namespace mpc
