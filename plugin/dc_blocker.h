#pragma once
// DcBlocker: the first-order high-pass y = 0.995 y' + (x - x') after the amp.
#include "base/realtime.h"

namespace mpc {

class DcBlocker {
 public:
  // Thread: audio.
  void reset() TQ_NONBLOCKING { x_prev_ = y_prev_ = 0.0f; }
  float process(float x) TQ_NONBLOCKING {
    const float y = 0.995f * y_prev_ + (x - x_prev_);
    x_prev_ = x;
    y_prev_ = y;
    return y;
  }

 private:
  float x_prev_ = 0.0f;
  float y_prev_ = 0.0f;
};

}  // namespace mpc
