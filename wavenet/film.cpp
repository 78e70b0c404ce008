/*
 * Turns a condition signal into per-sample gains, plus offsets when shifting is on, and applies
 * them to another signal. The constructor fixes the projection's row count from the target width,
 * so weights and buffer sizes must both be set before apply runs. apply leaves its result in
 * output_, which the next call overwrites, and apply_in_place is apply followed by a copy.
 */
#include "wavenet/film.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::wavenet {

namespace {

// Scales, plus as many shifts with `shift`; doubled in 64 bits so that a width
// near the 32-bit limit is refused instead of wrapping.
int projection_rows(int target_width, bool shift) {
  // With shift, a width of 1200000000 gives 2400000000 rows, above 2147483647, so it throws;
  // without shift it passes.
  const std::int64_t rows = (shift ? 2 : 1) * static_cast<std::int64_t>(target_width);
  if (rows > std::numeric_limits<int>::max())
    throw std::runtime_error("FiLM: target width (" + std::to_string(target_width) + ") is too large");
  return static_cast<int>(rows);
}

}  // namespace

FiLM::FiLM(int condition_size, int target_width, bool shift, int groups)
    : projection_(condition_size, projection_rows(target_width, shift), true, groups),
      shift_(shift),
      target_width_(target_width) {}

void FiLM::set_max_buffer_size(int max_frames) {
  projection_.set_max_buffer_size(max_frames);
  // num_frames must not exceed this size: apply writes through raw pointers without a bounds
  // check.
  output_.resize(target_width_, max_frames);
}

void FiLM::set_weights(WeightCursor& weights) { projection_.set_weights(weights); }

void FiLM::apply(const Eigen::Ref<const Eigen::MatrixXf>& signal, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 int num_frames) TQ_NONBLOCKING {
  projection_.process(condition, num_frames);
  const Eigen::MatrixXf& g = projection_.get_output();
  const int t = target_width_;
  // Separate multiply and add (no fused multiply-add), frame by frame.
  for (int c = 0; c < num_frames; ++c) {
    // The signal may be a block of a taller matrix, so it steps by its own stride; the other two
    // are packed. With t = 4 and shift, frame 2 reads scales from offset 16 and shifts from offset
    // 20.
    const float* s = signal.data() + static_cast<Eigen::Index>(c) * signal.outerStride();
    const float* scale = g.data() + static_cast<Eigen::Index>(c) * g.rows();
    float* out = output_.data() + static_cast<Eigen::Index>(c) * t;
    if (shift_) {
      const float* sh = scale + t;
      for (int r = 0; r < t; ++r) {
        const float p = s[r] * scale[r];
        out[r] = p + sh[r];
      }
    } else {
      for (int r = 0; r < t; ++r) out[r] = s[r] * scale[r];
    }
  }
}

void FiLM::apply_in_place(Eigen::Ref<Eigen::MatrixXf> signal, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                          int num_frames) TQ_NONBLOCKING {
  apply(signal, condition, num_frames);
  signal.leftCols(num_frames) = output_.leftCols(num_frames);
}

}  // namespace nam::wavenet
