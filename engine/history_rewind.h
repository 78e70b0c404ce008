#pragma once
// The input history of a dilated convolution: a matrix of 2 * lookback + max
// frames columns, written from write_pos on, whose last lookback columns before
// write_pos are the frames the taps reach back to.
#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>

#include "base/realtime.h"

namespace nam {

// Writes the first n columns of input at write_pos. When they would run past the
// end, the lookback frames before write_pos move to the front first; that only
// happens once write_pos is past 2 * lookback, so source and destination never
// overlap. The caller advances write_pos by n when done. Thread: audio.
inline void append_history(Eigen::MatrixXf& history, std::int64_t& write_pos, std::int64_t lookback,
                           const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Index n) TQ_NONBLOCKING {
  if (write_pos + n > history.cols()) {
    if (lookback > 0) history.leftCols(lookback) = history.middleCols(write_pos - lookback, lookback);
    write_pos = lookback;
  }
  // Inputs are usually whole matrices: then the frames are one contiguous run,
  // which copies far faster than column by column through the runtime stride.
  if (input.outerStride() == history.rows())
    std::copy_n(input.data(), history.rows() * n, history.data() + write_pos * history.rows());
  else
    history.middleCols(write_pos, n) = input.leftCols(n);
}

}  // namespace nam
