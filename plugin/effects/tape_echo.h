#pragma once
// TapeEcho: a tempo-synced mono echo with wow, flutter and a darkening saturated loop, added to both channels.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/delay_line.h"
#include "plugin/effects/effect_settings.h"

namespace mpc {

class TapeEcho {
 public:
  // Sizes the line for fs and clears the memories. Allocates. Thread: the plugin's prepare.
  void prepare(float fs);
  // Clears the memories; the active flag stays. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // n stereo frames in place. Thread: audio.
  void process(float* left, float* right, int32_t n, const EffectSettings& settings, double tempo) TQ_NONBLOCKING;

 private:
  float fs_ = 44100.0f;
  DelayLine line_;
  float lowpass_k_ = 0.0f;
  float highpass_k_ = 0.0f;
  float lp1_ = 0.0f;
  float lp2_ = 0.0f;
  float hp_ = 0.0f;
  float wow_ = 0.0f;
  float flutter_ = 0.0f;
  float smoothed_mix_ = 0.0f;
  float smoothed_delay_ = -1.0f;
  bool active_ = false;
};

}  // namespace mpc
