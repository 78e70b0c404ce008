#pragma once
// PostChain: the effects after the amp on the stereo work buffers: the
// modulation unit, the vibrato, the tape echo, the time unit, then a make-up gain
// that depends on which effects are on.
#include <cstdint>

#include "engine/realtime.h"
#include "plugin/effects/effect_settings.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/tape_echo.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/effects/vibrato.h"

namespace mpc {

class PostChain {
 public:
  // Prepares both units, the vibrato and the echo for fs, then resets the units.
  // Allocates. Thread: the plugin's prepare.
  void prepare(float fs);
  // Thread: audio.
  void reset() TQ_NONBLOCKING;
  // n frames of left and right in place. Thread: audio.
  void process(float* left, float* right, int32_t n, const EffectSettings& settings, double tempo) TQ_NONBLOCKING;

  float last_makeup_gain() const { return last_makeup_; }

 private:
  EffectUnit modulation_;
  EffectUnit time_;
  Vibrato vibrato_;
  TapeEcho echo_;
  UnitSettings modulation_settings_;
  UnitSettings time_settings_;
  float last_makeup_ = 1.0f;
};

}  // namespace mpc
