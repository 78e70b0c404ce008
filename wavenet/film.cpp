#include "wavenet/film.h"

namespace nam::wavenet {

FiLM::FiLM(int condition_size, int target_width, bool shift, int groups)
    : projection_(condition_size, shift ? 2 * target_width : target_width, true, groups),
      shift_(shift),
      target_width_(target_width) {}

void FiLM::set_max_buffer_size(int max_frames) {
  projection_.set_max_buffer_size(max_frames);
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
