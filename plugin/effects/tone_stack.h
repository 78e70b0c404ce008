#pragma once
// ToneStack: the bass, middle and treble equaliser after the amp: a low shelf,
// a peak and a high shelf in series.
#include "engine/realtime.h"

namespace mpc {

class ToneStack {
 public:
  // Clears the filter states and forces a redesign in the next update. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Redesigns the three sections when a knob changed. Thread: audio.
  void update(float bass, float middle, float treble, float fs) TQ_NONBLOCKING;
  // One sample through the three sections. Thread: audio.
  float process_sample(float x) TQ_NONBLOCKING;
};

}  // namespace mpc
