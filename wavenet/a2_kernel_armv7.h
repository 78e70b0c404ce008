#pragma once
// The 8-channel A2 layer on 32-bit NEON with four frames per vector: each of
// the eight channels is one vector holding frames t..t+3. armv7 NEON has no
// by-lane fused multiply-add, so with channels in lanes every input needs a
// duplicate first; with frames in lanes the weights are the broadcast operand,
// and they are stored broadcast at load time.
//
// Lane weights of a layer (A2Layer::lane_weights), one 4-float broadcast per
// entry, in the order the kernel reads them:
//   0..7                    conv bias, output i at i
//   8 .. 8 + 64K            tap k (0 the oldest), input j, output i at 8 + 64k + 8j + i
//   then 8                  mixin, output i
//   then 36 per half h      the 1x1 for outputs 4h..4h+3: input j, output 4h+i at 4j + i,
//                           then that half's 1x1 bias at 32 + i
// (88 + 64K entries for K taps).
// Each output is computed with the same fused multiply-adds in the same order
// as the other 8-channel paths, so the results are the same bits.
//
// Groups of four frames keep the layer's head-sum contribution channel-major
// (h + 32g + 4i + f for frame 4g+f, channel i); frames_from_groups turns them
// back into interleaved frames.

#include "wavenet/a2_kernel.h"

#if defined(__ARM_NEON) && !defined(__aarch64__) && defined(__ARM_FEATURE_FMA)
#define TQ_A2_LANES8 1

namespace nam {
namespace a2 {

// Fills L.lane_weights from the layer's other weight arrays. Thread: loader.
void set_lane_weights(A2Layer<8>& L);

// Runs the first n / 4 groups of four frames of layer L: src[k] is tap k's
// first frame in the history (K = L.kernel_size taps), u the condition, x the
// layer input (updated to the next layer's input), h the head sums. Returns the
// frames done. Thread: audio.
int layer8_groups(const A2Layer<8>& L, const float* const* src, const float* u, float* x, float* h,
                  int n) TQ_NONBLOCKING;

// Fills m.head_lane_weights: head_weights[8k + c] broadcast, in that order.
// Thread: loader.
void set_head_lane_weights(A2State<8>& m);

// The head's outputs for the first n / 4 groups of four frames, the newest
// head-history frame of output t at p + t, as head_frame computes them. Returns
// the frames done. Thread: audio.
int head8_groups(const A2State<8>& m, int32_t p, double* output, int n) TQ_NONBLOCKING;

// Copies `frames` 8-channel frames (dst and src do not overlap). The C
// library's copy moves one d register per instruction pair here; this moves
// four frames per pair. Thread: any.
void copy_frames8(float* dst, const float* src, int frames) TQ_NONBLOCKING;

// Turns the first n / 4 channel-major groups of h back into interleaved frames.
// Thread: audio.
void frames_from_groups(float* h, int n) TQ_NONBLOCKING;

}  // namespace a2
}  // namespace nam
#endif
