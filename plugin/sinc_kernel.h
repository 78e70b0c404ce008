#pragma once
// SincKernel: the tabulated 32-tap windowed-sinc kernel of one rate conversion, 129
// phases, each normalised to unit sum. Building one costs thousands of sines and
// cosines, so the loader builds a model's kernels and the audio thread copies them.
#include "base/realtime.h"

namespace mpc {

struct SincKernel {
  static constexpr int kTaps = 32;
  static constexpr int kPhases = 128;

  alignas(16) float rows[kPhases + 1][kTaps] = {};
  double rate_in = 0.0;  // 0 until built
  double rate_out = 0.0;

  // Fills the table for the two rates. Thread: any.
  void build(double in, double out) TQ_NONBLOCKING;
  bool is_for(double in, double out) const { return rate_in == in && rate_out == out; }
};

}  // namespace mpc
