#pragma once
// The state of an A2 fast model and the fused kernel that runs one block of it
// through all 23 layers and the head. Ch is 3 or 8 channels.
//
// Weight arrays are 16-byte aligned and every buffer holds whole frames, so the
// kernel's vector loads are aligned.
//
// A history is a power-of-two ring of `history_size` frames (Ch floats each)
// followed by a tail of `block_size` frames mirroring ring frames 0..block_size-1,
// so any run of up to block_size frames can be read without a wrap test.

#include <cstdint>
#include <vector>

#include "base/realtime.h"

namespace nam {
namespace a2 {

inline constexpr int kA2Layers = 23;
inline constexpr int kA2HeadTaps = 16;
inline constexpr int kA2MaxBlock = 256;

template <int Ch>
struct A2Layer {
  int32_t kernel_size = 0;
  int32_t dilation = 0;
  int32_t receptive_field = 0;
  // kernel_size column-major Ch x Ch matrices, tap 0 first: input j -> output i
  // at [tap * Ch * Ch + j * Ch + i].
  std::vector<float> conv_weights;
  alignas(16) float conv_bias[Ch] = {};
  alignas(16) float mixin_weights[Ch] = {};
  alignas(16) float layer1x1_weights[Ch * Ch] = {};  // column-major like a conv tap
  alignas(16) float layer1x1_bias[Ch] = {};
  // The same weights in the order a target's kernel reads them, where it has
  // its own (32-bit NEON, 8 channels: a2_kernel_armv7.h); else empty.
  std::vector<float> lane_weights;
  std::vector<float> history;  // (history_size + block_size) frames
  float steady_frame[Ch] = {};
  int32_t history_size = 0;
  int32_t history_mask = 0;
  int32_t write_pos = 0;
};

template <int Ch>
struct A2State {
  A2Layer<Ch> layers[kA2Layers];
  alignas(16) float rechannel_weights[Ch] = {};
  alignas(16) float head_weights[kA2HeadTaps * Ch] = {};  // (tap, channel), tap 0 the oldest
  // head_weights each broadcast to four floats, where the target's kernel reads
  // them so (as lane_weights); else empty.
  std::vector<float> head_lane_weights;
  float head_bias = 0.0f;
  float head_scale = 1.0f;
  // Head history, as a layer's.
  std::vector<float> history;
  float steady_frame[Ch] = {};
  int32_t history_size = 0;
  int32_t history_mask = 0;
  int32_t write_pos = 0;
  // Work buffers, block_size frames (or floats) each.
  std::vector<float> layer_input;
  std::vector<float> head_sum;
  std::vector<float> conv_out;
  std::vector<float> condition;
  int32_t block_size = kA2MaxBlock;
  // Run the 8-channel layers with AVX2 and FMA (x86 only; set where the CPU has
  // them). Either way the result differs only by float rounding.
  bool avx2_fma = false;
};

// Fills lane_weights and head_lane_weights from the other weights, where the
// target's kernel reads them. Thread: loader.
template <int Ch>
void prepare_weights(A2State<Ch>& m);

// Runs n frames (1 <= n <= m.block_size) of input through the network into
// output. Throws only for a kernel size other than 6 or 15, which the fixed layer
// tables never give. Allocates nothing. Thread: audio.
template <int Ch>
void process_block(A2State<Ch>& m, const double* input, double* output, int n) TQ_NONBLOCKING;

extern template void prepare_weights<3>(A2State<3>&);
extern template void prepare_weights<8>(A2State<8>&);
extern template void process_block<3>(A2State<3>&, const double*, double*, int) TQ_NONBLOCKING;
extern template void process_block<8>(A2State<8>&, const double*, double*, int) TQ_NONBLOCKING;

}  // namespace a2
}  // namespace nam
