/*
 * Sizes and clears a ring whose power-of-two length lets a mask wrap its indices.
 */
#include "plugin/effects/delay_line.h"

#include <algorithm>

namespace mpc {

int32_t DelayLine::pow2_size(int32_t v) {
  // Growth stops at 2^30, since another doubling would overflow int32_t.
  int32_t n = 16;
  while (n < v && n < (1 << 30)) n <<= 1;
  return n;
}

void DelayLine::prepare(int32_t min_size, int32_t max_delay) {
  const int32_t n = pow2_size(min_size);
  buf_.assign(static_cast<size_t>(n), 0.0f);
  mask_ = n - 1;
  // A delay of n would wrap back to delay 0.
  max_delay_ = std::max(1, std::min(max_delay, n - 1));
  write_ = 0;
}

void DelayLine::clear() TQ_NONBLOCKING {
  std::fill(buf_.begin(), buf_.end(), 0.0f);
  write_ = 0;
}

int32_t line_samples(double factor, float fs) { return static_cast<int32_t>(factor * static_cast<double>(fs)); }

}  // namespace mpc
