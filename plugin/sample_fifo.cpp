/*
 * Writes into the ring, with fill_ telling full from empty, since read_ and write_ are equal in
 * both cases.
 */
#include "plugin/sample_fifo.h"

namespace mpc {

void SampleFifo::prepare(int32_t capacity) {
  data_.assign(static_cast<size_t>(capacity > 0 ? capacity : 0), 0.0f);
  // A negative request becomes capacity 0, and both push loops then end at once.
  capacity_ = static_cast<int32_t>(data_.size());
  clear();
}

void SampleFifo::push(const float* x, int32_t n) TQ_NONBLOCKING {
  for (int32_t i = 0; i < n && fill_ < capacity_; ++i) {
    data_[static_cast<size_t>(write_)] = x[i];
    ++fill_;
    if (++write_ == capacity_) write_ = 0;
  }
}

void SampleFifo::push_zeros(int32_t n) TQ_NONBLOCKING {
  for (int32_t i = 0; i < n && fill_ < capacity_; ++i) {
    data_[static_cast<size_t>(write_)] = 0.0f;
    ++fill_;
    if (++write_ == capacity_) write_ = 0;
  }
}

}  // namespace mpc
