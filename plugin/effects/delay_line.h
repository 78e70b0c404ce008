#pragma once
// DelayLine: a power-of-two float ring with a write index, read at whole or
// fractional delays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/realtime.h"

namespace mpc {

class DelayLine {
 public:
  // Smallest power of two that is at least 16 and at least v. Thread: any.
  static int32_t pow2_size(int32_t v);

  // Sizes the ring to pow2_size(min_size) zeros and sets the largest delay the
  // line may be read at. Allocates. Thread: the plugin's prepare.
  void prepare(int32_t min_size, int32_t max_delay);
  // Zeros the ring and the write index. Thread: audio.
  void clear() TQ_NONBLOCKING;

  // The sample written d samples before the write index, d >= 1, linearly
  // interpolated towards the older neighbour. Thread: audio.
  float read(float d) const TQ_NONBLOCKING {
    const int32_t whole = static_cast<int32_t>(d);
    const int32_t i = (write_ - whole) & mask_;
    const float a = buf_[static_cast<size_t>(i)];
    const float b = buf_[static_cast<size_t>((i - 1) & mask_)];
    return a + (b - a) * (d - static_cast<float>(whole));
  }
  // Stores x at the write index and advances it. Thread: audio.
  void write(float x) TQ_NONBLOCKING {
    buf_[static_cast<size_t>(write_)] = x;
    write_ = (write_ + 1) & mask_;
  }

  int32_t size() const { return static_cast<int32_t>(buf_.size()); }
  int32_t max_delay() const { return max_delay_; }
  int32_t write_index() const { return write_; }

 private:
  std::vector<float> buf_ = std::vector<float>(16, 0.0f);
  int32_t mask_ = 15;
  int32_t max_delay_ = 1;
  int32_t write_ = 0;
};

// int(factor * fs) with the product in double: 2.05 * 48000 is just below 98400
// in double and must truncate to 98399. Thread: any.
int32_t line_samples(double factor, float fs);

}  // namespace mpc
