#pragma once
// Vibrato: a fully wet pitch vibrato whose depth rises at the start of each phrase.
#include <cstdint>
#include <vector>

#include "base/realtime.h"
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
  // The left and right lines, power-of-two rings of one size back to back in
  // cells_, written at one shared index and read as the delay lines read.
  std::vector<float> cells_;
  int32_t size_ = 16;
  int32_t write_ = 0;
  float max_delay_ = 1.0f;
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
