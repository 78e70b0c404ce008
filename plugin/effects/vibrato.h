#pragma once
// Vibrato: a fully wet pitch vibrato whose depth rises at the start of each phrase.
#include <cstdint>

#include "engine/realtime.h"
#include "plugin/effects/delay_line.h"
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
  void clear() TQ_NONBLOCKING;

  float fs_ = 44100.0f;
  DelayLine left_;
  DelayLine right_;
  // Frames of near-silence after which the next note starts without vibrato.
  int32_t rest_after_ = 8820;
  float phase_ = 0.0f;
  float envelope_ = 0.0f;
  float ramp_ = 1.0f;
  bool resting_ = true;
  bool active_ = false;
  // Saturates at rest_after_: nothing beyond it changes the sound.
  int32_t silence_ = 0;
};

}  // namespace mpc
