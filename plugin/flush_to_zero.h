#pragma once
// Scope guard that puts the floating-point unit into flush-to-zero mode for
// denormal numbers (x86: MXCSR FTZ and DAZ; aarch64: FPCR.FZ; armv7: FPSCR.FZ) and
// restores the previous mode when it closes. Denormals in filter tails and
// feedback loops cost tens of times a normal operation on most cores.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "base/realtime.h"

namespace mpc {

class FlushToZeroScope {
 public:
  // Thread: the calling thread (the mode is per thread).
  FlushToZeroScope() TQ_NONBLOCKING : saved_(read_mode()) { write_mode(saved_ | kFlushBits); }
  // Only the flush bits go back; status flags raised meanwhile stay as they are.
  ~FlushToZeroScope() TQ_NONBLOCKING { write_mode((read_mode() & ~kFlushBits) | (saved_ & kFlushBits)); }
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

#if defined(__x86_64__) || defined(__i386__)
  static constexpr uintptr_t kFlushBits = 0x8040;  // FTZ (bit 15) and DAZ (bit 6)
  static uintptr_t read_mode() TQ_NONBLOCKING { return _mm_getcsr(); }
  static void write_mode(uintptr_t mode) TQ_NONBLOCKING { _mm_setcsr(static_cast<unsigned>(mode)); }
#elif defined(__aarch64__)
  static constexpr uintptr_t kFlushBits = uintptr_t{1} << 24;  // FPCR.FZ
  static uintptr_t read_mode() TQ_NONBLOCKING {
    uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
    return static_cast<uintptr_t>(v);
  }
  static void write_mode(uintptr_t mode) TQ_NONBLOCKING {
    uint64_t v = mode;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory");
  }
#elif defined(__arm__) && (defined(__ARM_FP) || defined(__VFP_FP__)) && !defined(__SOFTFP__)
  static constexpr uintptr_t kFlushBits = uintptr_t{1} << 24;  // FPSCR.FZ
  static uintptr_t read_mode() TQ_NONBLOCKING {
    uint32_t v;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(v) : : "memory");
    return v;
  }
  static void write_mode(uintptr_t mode) TQ_NONBLOCKING {
    uint32_t v = static_cast<uint32_t>(mode);
    __asm__ __volatile__("vmsr fpscr, %0" : : "r"(v) : "memory");
  }
#else
  static constexpr uintptr_t kFlushBits = 0;
  static uintptr_t read_mode() TQ_NONBLOCKING { return 0; }
  static void write_mode(uintptr_t) TQ_NONBLOCKING {}
#endif

 private:
  uintptr_t saved_;
};

}  // namespace mpc
