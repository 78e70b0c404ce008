#pragma once
// Vibrato: a fully wet pitch vibrato whose depth rises at the start of each phrase.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/effect_settings.h"

namespace mpc {

class Vibrato {
 public:
  // Sizes the line for fs and clears the memories. Allocates. Thread: the plugin's prepare.
  void prepare(float fs);
  // Clears the memories; the active flag stays. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // n stereo frames in place. Thread: audio.
  void process(float* left, float* right, int32_t n, const EffectSettings& settings) TQ_NONBLOCKING;

 private:
  float fs_ = 44100.0f;
};

}  // namespace mpc
