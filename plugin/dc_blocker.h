#pragma once
// DcBlocker: the first-order high-pass y = p y' + (x - x') after the amp. The pole p
// is 0.995 up to 48 kHz (a corner near 38 Hz there); faster hosts get
// 0.995^(48000 / rate), which keeps the corner where it is in Hz.
#include <cmath>

#include "base/realtime.h"
#include "plugin/finite_or_zero.h"

namespace mpc {

class DcBlocker {
 public:
  // The pole for the host rate; the memories stay. Thread: prepare, or audio.
  void prepare(double host_rate) TQ_NONBLOCKING {
    pole_ = host_rate > 48000.0 ? static_cast<float>(std::pow(0.995, 48000.0 / host_rate)) : 0.995f;
  }
  // Thread: audio.
  void reset() TQ_NONBLOCKING { x_prev_ = y_prev_ = 0.0f; }
  float process(float x) TQ_NONBLOCKING {
    // An amp output near the float limit can overflow the difference: silence then,
    // rather than an infinity that would stay in y'.
    const float y = finite_or_zero(pole_ * y_prev_ + (x - x_prev_));
    x_prev_ = x;
    y_prev_ = y;
    return y;
  }
  // Thread: any.
  float pole() const { return pole_; }

 private:
  float pole_ = 0.995f;
  float x_prev_ = 0.0f;
  float y_prev_ = 0.0f;
};

}  // namespace mpc
