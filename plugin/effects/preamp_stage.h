#pragma once
// PreampStage: the pedals before the amp on the mono signal, in the order
// compressor, drive, fuzz, each switched on its own.
#include <cstdint>

#include "engine/realtime.h"
#include "plugin/effects/effect_settings.h"

namespace mpc {

class PreampStage {
 public:
  // Sets the rate-only coefficients and clears the memories. Thread: the plugin's prepare.
  void prepare(float fs) TQ_NONBLOCKING;
  // Clears the memories and the was-on flags. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Takes the block's settings and designs its filters. Thread: audio.
  void update(const EffectSettings& settings) TQ_NONBLOCKING;
  // One sample through the stages that are on. Thread: audio.
  float process_sample(float x) TQ_NONBLOCKING;
  // The fuzz circuit alone. Thread: audio.
  float fuzz_sample(float x) TQ_NONBLOCKING;

 private:
  float fs_ = 44100.0f;
  EffectSettings settings_;
};

}  // namespace mpc
