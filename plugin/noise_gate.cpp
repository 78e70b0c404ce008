/*
 * Drives a smoothed gain toward 1 or 0 by comparing a peak envelope with the threshold; envelope
 * and gain carry over between blocks.
 */
#include "plugin/noise_gate.h"

#include <cmath>

namespace mpc {

void NoiseGate::set_sample_rate(float fs) TQ_NONBLOCKING {
  // At 48 kHz, 0.04 s is 1920 samples, giving a factor near 0.99948.
  release_ = std::exp(-1.0f / (0.04f * fs));
  attack_ = std::exp(-1.0f / (0.002f * fs));
  decay_ = std::exp(-1.0f / (0.06f * fs));
}

void NoiseGate::reset() TQ_NONBLOCKING {
  envelope_ = 0.0f;
  gain_ = 1.0f;
}

void NoiseGate::process(float* x, int32_t n, float threshold) TQ_NONBLOCKING {
  float env = envelope_;
  float gain = gain_;
  for (int32_t i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    env = a > env ? a : decay_ * env;
    // Strictly above, so silence closes the gate even at threshold 0.
    const float target = env > threshold ? 1.0f : 0.0f;
    const float w = target > gain ? attack_ : release_;
    gain = gain + (target - gain) * (1.0f - w);
    x[i] = x[i] * gain;
  }
  envelope_ = env;
  gain_ = gain;
}

}  // namespace mpc
