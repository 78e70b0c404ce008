#pragma once
// HandOverSlot: passes an object built off the audio thread to it, and the object it
// replaces back, the way model holders travel: the builder fills the empty pending
// slot, the audio thread takes it at a block boundary and puts the one it replaces
// in the retired slot, and the builder frees that at its next round. The audio
// thread never allocates or frees.
#include <atomic>
#include <memory>

#include "base/realtime.h"

namespace mpc {

template <typename T>
class HandOverSlot {
 public:
  HandOverSlot() = default;
  ~HandOverSlot() { clear(); }
  HandOverSlot(const HandOverSlot&) = delete;
  HandOverSlot& operator=(const HandOverSlot&) = delete;

  // Frees what the audio thread handed back. Thread: builder.
  void collect() { delete retired_.exchange(nullptr); }
  // True when nothing waits for the audio thread. Thread: builder.
  bool empty() const { return pending_.load() == nullptr; }
  // Offers item to the audio thread; the slot must be empty (call collect first in
  // the same round, so that the retired slot is free when the item is taken).
  // Thread: builder.
  void publish(std::unique_ptr<T> item) { delete pending_.exchange(item.release()); }
  // The waiting object, once the retired slot can take the one it replaces; the
  // caller owns it until it retires it. Thread: audio.
  T* take() TQ_NONBLOCKING {
    if (retired_.load() != nullptr || pending_.load(std::memory_order_acquire) == nullptr) return nullptr;
    return pending_.exchange(nullptr);
  }
  // Hands an object back to be freed; the retired slot is empty after take.
  // Thread: audio.
  void retire(T* old) TQ_NONBLOCKING { retired_.store(old); }
  // Frees both slots. Thread: any, while neither the builder nor audio runs.
  void clear() {
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
  }

 private:
  std::atomic<T*> pending_{nullptr};
  std::atomic<T*> retired_{nullptr};
};

}  // namespace mpc
