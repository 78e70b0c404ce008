#pragma once
// The noise gate on the mono signal: a peak envelope (60 ms decay) against a
// threshold, and a gain that opens with a 2 ms and closes with a 40 ms time
// constant. No hold.
#include <cstdint>

#include "base/realtime.h"

namespace mpc {

class NoiseGate {
 public:
  // Gate levels at or below this (dB) switch the gate off.
  static constexpr float kOffBelowDb = -79.0f;

  // Time-constant factors for a sample rate. Thread: dispatcher (prepare) or audio
  // (prepare on demand).
  void set_sample_rate(float fs) TQ_NONBLOCKING;
  // Envelope closed, gain open. Thread: audio (or dispatcher while suspended).
  void reset() TQ_NONBLOCKING;
  // Gates n samples in place against a linear threshold. Thread: audio.
  void process(float* x, int32_t n, float threshold) TQ_NONBLOCKING;

  float envelope() const { return envelope_; }
  float gain() const { return gain_; }

 private:
  float release_ = 0.0f;  // closing factor
  float attack_ = 0.0f;   // opening factor
  float decay_ = 0.0f;    // envelope decay factor
  float envelope_ = 0.0f;
  float gain_ = 1.0f;
};

}  // namespace mpc
