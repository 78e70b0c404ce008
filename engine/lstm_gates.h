#pragma once
// The element-wise maths of an LSTM cell, vectorised with results equal bit for
// bit to the scalar expressions they replace: the gate sigmoid
// 1 / (expf(-x) + 1) over the C library's expf, and the fused cell update.
// x86_64 runs four double lanes (AVX2 and FMA, when the processor has both, as
// the C library's own expf then does), aarch64 two (NEON); armv7 with NEON
// runs four float lanes that carry the double algorithm's values as float pairs
// (lstm_gates_armv7.cpp) and leaves the groups they cannot decide to the same
// double-precision algorithm inline in VFP. Elements the vector code does not
// take (|x| >= 88, infinities, NaN, and on aarch64 a remainder below four) call
// expf itself; x86_64 takes a remainder through masked lanes. 32-bit NEON
// flushes subnormals, so its cell update and output gate check their operands.
#include "base/realtime.h"

namespace nam::lstm {

// data[k] = 1 / (expf(-data[k]) + 1) for k < count. Thread: any. No allocation.
void sigmoid_exact(float* data, int count) noexcept TQ_NONBLOCKING;

// cell[k] = fmaf(f[k], cell[k], i[k] * g[k]), and copy[k] the same, for k < count.
// Thread: any.
void cell_update(const float* i, const float* f, const float* g, float* cell, float* copy,
                 int count) noexcept TQ_NONBLOCKING;

// data[k] = o[k] * data[k] for k < count. Thread: any.
void scale(const float* o, float* data, int count) noexcept TQ_NONBLOCKING;

// One frame of an LSTM cell after its gate sums, gates holding h each of the
// input, forget, output and candidate rows: the sigmoids, the candidate's exact
// tanh, the cell update (its result in cell and in hidden), then
// hidden = o * tanhf(cell), every step as sigmoid_exact, cell_update and scale
// compute it. Thread: any.
void cell_step(float* gates, float* cell, float* hidden, int h) noexcept TQ_NONBLOCKING;

// out = bias + w * x for a column-major rows x cols w, bit for bit as Eigen's
// out = bias; out += w * x computes it on this target: eight-row AVX lanes on x86_64 where the processor
// has AVX2 (Eigen's SSE sums), four-row fused NEON lanes on aarch64 and armv7.
// out must not overlap w, x or bias.
// Returns false without touching out where there is no such path (rows not a
// multiple of 8 or 4, other targets): use Eigen then.
// Thread: any.
bool matvec_bias_wide(const float* w, int rows, int cols, const float* x, const float* bias,
                      float* out) noexcept TQ_NONBLOCKING;

// Whether sigmoid_exact has a faster path than expf per element on this build
// and processor. Thread: any.
bool sigmoid_vector_available() noexcept;

}  // namespace nam::lstm
