#pragma once
// A level that glides towards its target by a fixed fraction per sample (about 333
// samples to 1/e, whatever the sample rate); only a jump sets it at once.
#include "base/realtime.h"

namespace mpc {

class LevelSmoother {
 public:
  static constexpr float kFactor = 0.003f;

  // Sets the level without a glide. Thread: audio (or dispatcher while suspended).
  void jump(float level) TQ_NONBLOCKING { gain_ = level; }
  // Advances one sample towards target and answers the new level. Thread: audio.
  float next(float target) TQ_NONBLOCKING {
    gain_ = gain_ + kFactor * (target - gain_);
    return gain_;
  }
  float value() const TQ_NONBLOCKING { return gain_; }

 private:
  float gain_ = 0.0f;
};

}  // namespace mpc
