#pragma once
// Float4: four float lanes (GCC/Clang vector extension) for sections that run
// several lines or channels in step. Every lane computes exactly what the
// scalar formula computes: the same IEEE operations in the same order.
#include <cstdint>

#include "base/realtime.h"

namespace mpc {

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 splat4(float v) TQ_NONBLOCKING { return Float4{v, v, v, v}; }

// a where the mask lane is set (all ones), else b.
inline Float4 select4(Int4 mask, Float4 a, Float4 b) TQ_NONBLOCKING { return mask ? a : b; }

inline Float4 abs4(Float4 v) TQ_NONBLOCKING {
  return reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & Int4{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
}

// std::min and std::max per lane (a single instruction on SSE).
inline Float4 min4(Float4 a, Float4 b) TQ_NONBLOCKING { return b < a ? b : a; }
inline Float4 max4(Float4 a, Float4 b) TQ_NONBLOCKING { return a < b ? b : a; }

// flush() per lane.
inline Float4 flush4(Float4 v) TQ_NONBLOCKING {
  return reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & ~(abs4(v) < splat4(1e-15f)));
}

// pade_tanh() per lane.
inline Float4 pade_tanh4(Float4 x) TQ_NONBLOCKING {
  const Float4 x2 = x * x;
  const Float4 y = x * (splat4(135135.0f) + x2 * (splat4(17325.0f) + x2 * (splat4(378.0f) + x2))) /
                   (splat4(135135.0f) + x2 * (splat4(62370.0f) + x2 * (splat4(3150.0f) + splat4(28.0f) * x2)));
  return select4(x > splat4(4.97f), splat4(1.0f), select4(x < splat4(-4.97f), splat4(-1.0f), y));
}

}  // namespace mpc
