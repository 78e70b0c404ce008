#include "wavenet/a2_kernel_armv7.h"

#if defined(TQ_A2_LANES8)
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nam {
namespace a2 {

namespace {

#define TQ_A2_INLINE __attribute__((always_inline)) inline

// GCC for 32-bit Arm gives each vector load of a walking pointer an address
// add and loads one q register at a time, and with all sixteen q registers in
// use it spills. So the multiply-add blocks are written out: a vld4 lane list
// turns four interleaved frames into channel vectors, one vldm loads four
// broadcast weights, and the accumulators stay in q8..q15 (q0..q7 are the
// blocks' own).

// clang-format off
#define TQ_A2_LOAD_FRAMES(P)                           \
  "vld4.32 {d0[0], d2[0], d4[0], d6[0]}, [" P "], %[stride]\n\t" \
  "vld4.32 {d0[1], d2[1], d4[1], d6[1]}, [" P "], %[stride]\n\t" \
  "vld4.32 {d1[0], d3[0], d5[0], d7[0]}, [" P "], %[stride]\n\t" \
  "vld4.32 {d1[1], d3[1], d5[1], d7[1]}, [" P "]\n\t"

#define TQ_A2_STORE_FRAMES(P)                          \
  "vst4.32 {d0[0], d2[0], d4[0], d6[0]}, [" P "], %[stride]\n\t" \
  "vst4.32 {d0[1], d2[1], d4[1], d6[1]}, [" P "], %[stride]\n\t" \
  "vst4.32 {d1[0], d3[0], d5[0], d7[0]}, [" P "], %[stride]\n\t" \
  "vst4.32 {d1[1], d3[1], d5[1], d7[1]}, [" P "]\n\t"

// a0..a3 += the next four weights times X.
#define TQ_A2_FMA4(X, A0, A1, A2, A3) \
  "vldmia %[w]!, {d8-d15}\n\t"        \
  "vfma.f32 " A0 ", q4, " X "\n\t"    \
  "vfma.f32 " A1 ", q5, " X "\n\t"    \
  "vfma.f32 " A2 ", q6, " X "\n\t"    \
  "vfma.f32 " A3 ", q7, " X "\n\t"

#define TQ_A2_COLUMN(X)                                          \
  TQ_A2_FMA4(X, "%q[a0]", "%q[a1]", "%q[a2]", "%q[a3]")          \
  TQ_A2_FMA4(X, "%q[a4]", "%q[a5]", "%q[a6]", "%q[a7]")

#define TQ_A2_CLOBBERS "q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7"

constexpr int kFrameStride = 8 * sizeof(float);

// a += the taps' weights for inputs 0..3 (s = channel 0) or 4..7 (s = channel
// 4) times those channels of frames s, s + 8, s + 16, s + 24.
TQ_A2_INLINE void tap_half(float32x4_t (&a)[8], const float*& w, const float* s) {
  asm(TQ_A2_LOAD_FRAMES("%[s]") TQ_A2_COLUMN("q0") TQ_A2_COLUMN("q1") TQ_A2_COLUMN("q2") TQ_A2_COLUMN("q3")
      : [a0] "+w"(a[0]), [a1] "+w"(a[1]), [a2] "+w"(a[2]), [a3] "+w"(a[3]), [a4] "+w"(a[4]), [a5] "+w"(a[5]),
        [a6] "+w"(a[6]), [a7] "+w"(a[7]), [w] "+r"(w), [s] "+r"(s)
      : [stride] "r"(kFrameStride), "m"(*reinterpret_cast<const float(*)[28]>(s)),
        "m"(*reinterpret_cast<const float(*)[128]>(w))
      : TQ_A2_CLOBBERS);
}

// Outputs 0..3 (p = channel 0 of frame t) or 4..7 (p = channel 4) of the
// residual: x = (x + W a) + bias for four frames, in place.
TQ_A2_INLINE void residual_half(const float32x4_t (&a)[8], const float*& w, float* p) {
  float* q = p;
  asm(TQ_A2_LOAD_FRAMES("%[p]")
      TQ_A2_FMA4("%q[a0]", "q0", "q1", "q2", "q3") TQ_A2_FMA4("%q[a1]", "q0", "q1", "q2", "q3")
      TQ_A2_FMA4("%q[a2]", "q0", "q1", "q2", "q3") TQ_A2_FMA4("%q[a3]", "q0", "q1", "q2", "q3")
      TQ_A2_FMA4("%q[a4]", "q0", "q1", "q2", "q3") TQ_A2_FMA4("%q[a5]", "q0", "q1", "q2", "q3")
      TQ_A2_FMA4("%q[a6]", "q0", "q1", "q2", "q3") TQ_A2_FMA4("%q[a7]", "q0", "q1", "q2", "q3")
      "vldmia %[w]!, {d8-d15}\n\t"
      "vadd.f32 q0, q0, q4\n\t"
      "vadd.f32 q1, q1, q5\n\t"
      "vadd.f32 q2, q2, q6\n\t"
      "vadd.f32 q3, q3, q7\n\t"
      "sub %[p], %[p], %[stride], lsl #1\n\t"
      "sub %[p], %[p], %[stride]\n\t"
      TQ_A2_STORE_FRAMES("%[p]")
      : [w] "+r"(w), [p] "+r"(q), "+m"(*reinterpret_cast<float(*)[28]>(p))
      : [a0] "w"(a[0]), [a1] "w"(a[1]), [a2] "w"(a[2]), [a3] "w"(a[3]), [a4] "w"(a[4]), [a5] "w"(a[5]),
        [a6] "w"(a[6]), [a7] "w"(a[7]), [stride] "r"(kFrameStride),
        "m"(*reinterpret_cast<const float(*)[144]>(w))
      : TQ_A2_CLOBBERS);
}

// a = the conv bias; w moves past it.
TQ_A2_INLINE void start_sums(float32x4_t (&a)[8], const float*& w) {
  asm("vld1.32 {%e[a0]-%f[a0]}, [%[w]]!\n\t"
      "vld1.32 {%e[a1]-%f[a1]}, [%[w]]!\n\t"
      "vld1.32 {%e[a2]-%f[a2]}, [%[w]]!\n\t"
      "vld1.32 {%e[a3]-%f[a3]}, [%[w]]!\n\t"
      "vld1.32 {%e[a4]-%f[a4]}, [%[w]]!\n\t"
      "vld1.32 {%e[a5]-%f[a5]}, [%[w]]!\n\t"
      "vld1.32 {%e[a6]-%f[a6]}, [%[w]]!\n\t"
      "vld1.32 {%e[a7]-%f[a7]}, [%[w]]!"
      : [a0] "=w"(a[0]), [a1] "=w"(a[1]), [a2] "=w"(a[2]), [a3] "=w"(a[3]), [a4] "=w"(a[4]), [a5] "=w"(a[5]),
        [a6] "=w"(a[6]), [a7] "=w"(a[7]), [w] "+r"(w)
      : "m"(*reinterpret_cast<const float(*)[32]>(w))
      : TQ_A2_CLOBBERS);
}

// A0..A3 = leaky(A + mixin * u) (q0 = u, q1 = the slope), then adds them to the
// four head-sum vectors at h and moves h past them. The sign bit picks the lanes
// to scale, as in the other 32-bit NEON paths (-0 scaled is -0, NaN stays NaN).
#define TQ_A2_LEAKY(A, M)      \
  "vfma.f32 " A ", " M ", q0\n\t" \
  "vshr.s32 q2, " A ", #31\n\t"   \
  "vmul.f32 q3, " A ", q1\n\t"    \
  "vbit " A ", q3, q2\n\t"
#define TQ_A2_ACTIVATE4(A0, A1, A2, A3)                                                              \
  "vldmia %[w]!, {d8-d15}\n\t" TQ_A2_LEAKY(A0, "q4") TQ_A2_LEAKY(A1, "q5") TQ_A2_LEAKY(A2, "q6")     \
      TQ_A2_LEAKY(A3, "q7") "vldmia %[h], {d8-d15}\n\t"                                               \
      "vadd.f32 q4, q4, " A0 "\n\t"                                                                  \
      "vadd.f32 q5, q5, " A1 "\n\t"                                                                  \
      "vadd.f32 q6, q6, " A2 "\n\t"                                                                  \
      "vadd.f32 q7, q7, " A3 "\n\t"                                                                  \
      "vstmia %[h]!, {d8-d15}\n\t"

// a = leaky(a + mixin * u) for frames u[0..3], added to the head sums at h
// (channel-major); w moves past the mixin.
TQ_A2_INLINE void activate(float32x4_t (&a)[8], const float*& w, const float* u, float* h) {
  const float slope_value = 0.01f;
  uint32_t slope;
  std::memcpy(&slope, &slope_value, sizeof slope);
  float* hp = h;
  asm("vld1.32 {d0-d1}, [%[u]]\n\t"
      "vdup.32 q1, %[slope]\n\t"
      TQ_A2_ACTIVATE4("%q[a0]", "%q[a1]", "%q[a2]", "%q[a3]") TQ_A2_ACTIVATE4("%q[a4]", "%q[a5]", "%q[a6]", "%q[a7]")
      : [a0] "+w"(a[0]), [a1] "+w"(a[1]), [a2] "+w"(a[2]), [a3] "+w"(a[3]), [a4] "+w"(a[4]), [a5] "+w"(a[5]),
        [a6] "+w"(a[6]), [a7] "+w"(a[7]), [w] "+r"(w), [h] "+r"(hp), "+m"(*reinterpret_cast<float(*)[32]>(h))
      : [u] "r"(u), [slope] "r"(slope), "m"(*reinterpret_cast<const float(*)[4]>(u)),
        "m"(*reinterpret_cast<const float(*)[32]>(w))
      : TQ_A2_CLOBBERS);
}

// a[c] += w[c] * channel c for c = 0..3 of frames s, s + 8, s + 16, s + 24, then
// the same for channels 4..7; w moves past its eight vectors.
#define TQ_A2_DIAGONAL(A0, A1, A2, A3) \
  "vldmia %[w]!, {d8-d15}\n\t"        \
  "vfma.f32 " A0 ", q4, q0\n\t"       \
  "vfma.f32 " A1 ", q5, q1\n\t"       \
  "vfma.f32 " A2 ", q6, q2\n\t"       \
  "vfma.f32 " A3 ", q7, q3\n\t"
TQ_A2_INLINE void head_tap(float32x4_t (&a)[8], const float*& w, const float* s) {
  const float* hi = s + 4;
  asm(TQ_A2_LOAD_FRAMES("%[s]") TQ_A2_DIAGONAL("%q[a0]", "%q[a1]", "%q[a2]", "%q[a3]")
      TQ_A2_LOAD_FRAMES("%[hi]") TQ_A2_DIAGONAL("%q[a4]", "%q[a5]", "%q[a6]", "%q[a7]")
      : [a0] "+w"(a[0]), [a1] "+w"(a[1]), [a2] "+w"(a[2]), [a3] "+w"(a[3]), [a4] "+w"(a[4]), [a5] "+w"(a[5]),
        [a6] "+w"(a[6]), [a7] "+w"(a[7]), [w] "+r"(w), [s] "+r"(s), [hi] "+r"(hi)
      : [stride] "r"(kFrameStride), "m"(*reinterpret_cast<const float(*)[32]>(s)),
        "m"(*reinterpret_cast<const float(*)[32]>(w))
      : TQ_A2_CLOBBERS);
}

// clang-format on

// Frames t..t+3 of the layer; w walks the lane weights.
TQ_A2_INLINE void group(const float* w, const float* const* src, int K, const float* u, float* x, float* h, int t) {
  float32x4_t a[8];
  start_sums(a, w);
  for (int k = 0; k < K; ++k) {
    const float* s = src[k] + 8 * t;
    tap_half(a, w, s);
    tap_half(a, w, s + 4);
  }
  activate(a, w, u + t, h + 8 * t);
  residual_half(a, w, x + 8 * t);
  residual_half(a, w, x + 8 * t + 4);
}

}  // namespace

void set_lane_weights(A2Layer<8>& L) {
  const int K = L.kernel_size;
  L.lane_weights.assign(static_cast<size_t>(4 * (88 + 64 * K)), 0.0f);
  float* e = L.lane_weights.data();
  auto put = [&e](float v) {
    for (int l = 0; l < 4; ++l) *e++ = v;
  };
  for (int i = 0; i < 8; ++i) put(L.conv_bias[i]);
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) put(L.conv_weights[static_cast<size_t>(64 * k + 8 * j + i)]);
  for (int i = 0; i < 8; ++i) put(L.mixin_weights[i]);
  for (int half = 0; half < 2; ++half) {
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 4; ++i) put(L.layer1x1_weights[8 * j + 4 * half + i]);
    for (int i = 0; i < 4; ++i) put(L.layer1x1_bias[4 * half + i]);
  }
}

int layer8_groups(const A2Layer<8>& L, const float* const* src, const float* u, float* x, float* h, int n) {
  const float* w = L.lane_weights.data();
  const int K = L.kernel_size;
  int t = 0;
  for (; t + 4 <= n; t += 4) group(w, src, K, u, x, h, t);
  return t;
}

void set_head_lane_weights(A2State<8>& m) {
  m.head_lane_weights.assign(static_cast<size_t>(4 * kA2HeadTaps * 8), 0.0f);
  float* e = m.head_lane_weights.data();
  for (float v : m.head_weights)
    for (int l = 0; l < 4; ++l) *e++ = v;
}

int head8_groups(const A2State<8>& m, int32_t p, double* output, int n) {
  const float* G = m.history.data();
  const int32_t mask = m.history_mask;
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    float32x4_t a[8];
    for (float32x4_t& v : a) v = vdupq_n_f32(0.0f);
    const float* w = m.head_lane_weights.data();
    for (int k = 0; k < kA2HeadTaps; ++k) head_tap(a, w, G + 8 * ((p + t - 15 + k) & mask));
    // The channel halves add in vectors, the rest in scalar order (as head_frame).
    alignas(16) float lanes[4][4];
    for (int c = 0; c < 4; ++c) vst1q_f32(lanes[c], vaddq_f32(a[c], a[4 + c]));
    for (int f = 0; f < 4; ++f) {
      const float y = m.head_bias + ((lanes[0][f] + lanes[1][f]) + (lanes[2][f] + lanes[3][f]));
      output[t + f] = static_cast<double>(m.head_scale * y);
    }
  }
  return t;
}

void copy_frames8(float* dst, const float* src, int frames) {
  int f = frames;
  for (; f >= 4; f -= 4) {
    asm volatile("vldmia %[s]!, {d0-d15}\n\tvstmia %[d]!, {d0-d15}"
                 : [s] "+r"(src), [d] "+r"(dst)
                 :
                 : "memory", TQ_A2_CLOBBERS);
  }
  for (; f > 0; --f) {
    asm volatile("vldmia %[s]!, {d0-d3}\n\tvstmia %[d]!, {d0-d3}"
                 : [s] "+r"(src), [d] "+r"(dst)
                 :
                 : "memory", "q0", "q1");
  }
}

void frames_from_groups(float* h, int n) {
  for (int t = 0; t + 4 <= n; t += 4) {
    float* g = h + 8 * t;
    float* lo = g;
    float* hi = g + 4;
    asm("vldmia %[g], {d0-d15}\n\t"
        TQ_A2_STORE_FRAMES("%[lo]")
        "vorr q0, q4, q4\n\t"
        "vorr q1, q5, q5\n\t"
        "vorr q2, q6, q6\n\t"
        "vorr q3, q7, q7\n\t"
        TQ_A2_STORE_FRAMES("%[hi]")
        : [lo] "+r"(lo), [hi] "+r"(hi), "+m"(*reinterpret_cast<float(*)[32]>(g))
        : [g] "r"(g), [stride] "r"(kFrameStride)
        : TQ_A2_CLOBBERS);
  }
}

}  // namespace a2
}  // namespace nam
#endif
