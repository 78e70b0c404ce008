#pragma once
// EffectUnit: the generic stereo effect processor the post chain holds twice. Its
// sections run per frame in the order phaser, flanger, chorus, delay, reverb,
// each only while on, and a soft clipper ends the unit.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/chorus_section.h"
#include "plugin/effects/delay_section.h"
#include "plugin/effects/flanger_section.h"
#include "plugin/effects/phaser_section.h"
#include "plugin/effects/reverb_section.h"
#include "plugin/effects/unit_settings.h"

namespace mpc {

class EffectUnit {
 public:
  // Sizes every line for fs, then resets; a rate that is not finite and positive
  // keeps the last one. Allocates. Thread: the plugin's prepare.
  void prepare(float fs);
  // Clears every line, state, phase and was-on flag. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Runs the sections that are on over n frames in place. Thread: audio.
  void process(float* left, float* right, int32_t n, const UnitSettings& settings, double tempo) TQ_NONBLOCKING;

 private:
  float fs_ = 44100.0f;
  PhaserSection phaser_;
  FlangerSection flanger_;
  ChorusSection chorus_;
  DelaySection delay_;
  ReverbSection reverb_;
  bool phaser_was_on_ = false;
  bool flanger_was_on_ = false;
  bool chorus_was_on_ = false;
  bool delay_was_on_ = false;
  bool reverb_was_on_ = false;
};

// The unit's output clipper: cubic soft clip, exactly +/-1 from +/-1.5. Thread: any.
inline float unit_clip(float x) TQ_NONBLOCKING {
  if (x >= 1.5f) return 1.0f;
  if (x <= -1.5f) return -1.0f;
  return x - 0.14814815f * x * x * x;
}

}  // namespace mpc
