#pragma once
// Instruction-set extensions of the processor we run on, beyond what the build
// assumes (SSE2 on x86-64). Code built for an extension runs only where these
// say yes.

namespace nam {

// True on an x86-64 processor with AVX2; false on every other target. No lock,
// no allocation. Thread: any.
bool cpu_has_avx2();

// True on an x86-64 processor with AVX2 and FMA; false on every other target.
// No lock, no allocation. Thread: any.
bool cpu_has_avx2_fma();

}  // namespace nam
