#pragma once
// tanhf, element by element, with results equal bit for bit to the C library's
// single-precision tanh on the platforms we build for (glibc's classic
// single-precision tanh over its single-precision expm1). Groups of eight lanes
// run on AVX2 where the processor has it, groups of four on SSE2 (x86_64) or
// NEON (aarch64, armv7); the remainder calls tanhf itself.
#include <cstdint>

#include "base/realtime.h"

namespace nam::activations {

// data[i] = tanhf(data[i]) for i < count; a count of 0 or less does nothing.
// Runs the widest path this machine has. Thread: any. No allocation, no locks.
void tanh_exact(float* data, std::int64_t count) noexcept TQ_NONBLOCKING;

// The paths, for checking each one against tanhf: tanhf per element; groups of
// four (SSE2 or NEON); groups of eight (AVX2, x86_64). Every path finishes the
// elements its groups leave with the narrower paths.
enum class TanhPath { Libm, Vector128, Vector256 };
// Whether this build and processor can run `path` (Libm always can).
bool tanh_path_available(TanhPath path) noexcept;
// tanh_exact restricted to `path` and the narrower ones; an unavailable path
// falls back to the narrower ones. Thread: any.
void tanh_exact_on(TanhPath path, float* data, std::int64_t count) noexcept TQ_NONBLOCKING;

}  // namespace nam::activations
