#pragma once
// A one-place hand-off of a prepared model from the control thread to the audio
// thread. The control side stages a model; the audio thread takes it at the start
// of a block and runs it from then on instead of the one before. Only the audio
// thread empties the slot, so the control side tells from the slot alone whether
// its model has been taken: until then the audio thread may still be inside the
// model it ran last, and only in that one. Ordinary blocks read one flag.
#include <atomic>

#include "base/realtime.h"

namespace nam {

template <class T>
class HandoffSlot {
 public:
  // Puts next in the slot; returns what it replaces, which the audio thread never
  // took (null when the slot was empty). Thread: control.
  T* stage(T* next) {
    T* back = slot_.exchange(next, std::memory_order_acq_rel);
    pending_.store(true, std::memory_order_release);
    return back;
  }

  // Empties the slot; returns what it held, which the audio thread never took
  // (null when it was empty). Thread: control.
  T* withdraw() { return slot_.exchange(nullptr, std::memory_order_acq_rel); }

  // Whether p still waits in the slot; false once the audio thread has taken it.
  // Thread: control.
  bool holds(const T* p) const { return slot_.load(std::memory_order_acquire) == p; }

  // The staged model, now out of the slot, or null when nothing waits. Thread: audio.
  T* take() TQ_NONBLOCKING {
    if (!pending_.load(std::memory_order_acquire)) return nullptr;
    // Clear the flag before emptying the slot: a model staged after the exchange
    // sets it again. The exchange pairs with the control side's store, so the
    // slot is read after the stage that raised the flag.
    pending_.exchange(false, std::memory_order_acq_rel);
    return slot_.exchange(nullptr, std::memory_order_acq_rel);
  }

 private:
  std::atomic<T*> slot_{nullptr};
  std::atomic<bool> pending_{false};
};

}  // namespace nam
