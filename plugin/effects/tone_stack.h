#pragma once
// ToneStack: the bass, middle and treble equaliser after the amp: a low shelf at
// 140 Hz, a peak at 650 Hz and a high shelf at 3200 Hz in series, each a biquad
// in transposed direct form II.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/biquad.h"

namespace mpc {

class ToneStack {
 public:
  static constexpr float kUnset = -999.0f;

  // Clears the filter states and forces a redesign in the next update. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Redesigns the three sections when a knob (0..10) differs in any way from the
  // values they were designed for; the states stay. A rate that is not finite and
  // positive keeps the last one. Thread: audio.
  void update(float bass, float middle, float treble, float fs) TQ_NONBLOCKING;
  // One sample through the three sections. Thread: audio.
  float process_sample(float x) TQ_NONBLOCKING { return high_.process(peak_.process(low_.process(x))); }
  // process_sample over n samples in place. Thread: audio.
  void process(float* x, int32_t n) TQ_NONBLOCKING;

  // The sections, in signal order: low shelf, peak, high shelf. Thread: audio.
  const Biquad& section(int i) const { return i == 0 ? low_ : i == 1 ? peak_ : high_; }

 private:
  Biquad low_, peak_, high_;
  float bass_ = kUnset, middle_ = kUnset, treble_ = kUnset;
  float fs_ = 44100.0f;
};

}  // namespace mpc
