#pragma once
// SampleFifo: a fixed-capacity ring of floats between the model-rate side of the
// engine and the host block. A push into a full ring drops the sample; a pop from
// an empty one gives 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/realtime.h"

namespace mpc {

class SampleFifo {
 public:
  // Sizes the ring and empties it. Thread: prepare (allocates).
  void prepare(int32_t capacity);
  // Empties the ring. Thread: audio.
  void clear() TQ_NONBLOCKING { read_ = write_ = fill_ = 0; }
  // Thread: audio.
  void push(const float* x, int32_t n) TQ_NONBLOCKING;
  void push_zeros(int32_t n) TQ_NONBLOCKING;
  float pop() TQ_NONBLOCKING {
    if (fill_ < 1) return 0.0f;
    const float x = data_[static_cast<size_t>(read_)];
    --fill_;
    if (++read_ == capacity_) read_ = 0;
    return x;
  }

  int32_t size() const { return fill_; }

 private:
  std::vector<float> data_;
  int32_t capacity_ = 0;
  int32_t read_ = 0;
  int32_t write_ = 0;
  int32_t fill_ = 0;
};

}  // namespace mpc
