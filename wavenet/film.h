#pragma once
// FiLM: scales (and optionally shifts) a signal frame by frame with coefficients
// computed from the condition by a pointwise convolution:
//   out = S * scale            (shift false)
//   out = S * scale + shift    (shift true)
// Rows 0..T-1 of the projection output are the scales, rows T..2T-1 the shifts.
#include <Eigen/Dense>

#include "base/realtime.h"
#include "engine/conv1x1.h"
#include "engine/weight_cursor.h"

namespace nam::wavenet {

class FiLM {
 public:
  // target_width T: rows of the signals modulated. Grouping errors of the
  // projection propagate. Thread: loader.
  FiLM(int condition_size, int target_width, bool shift, int groups);

  // Thread: loader / prepare.
  void set_max_buffer_size(int max_frames);
  // The projection's weights, then its bias. Thread: loader.
  void set_weights(WeightCursor& weights);

  // Writes the first num_frames columns of output(); S (target_width rows, any
  // column stride) and cond are left unchanged. Thread: audio.
  void apply(const Eigen::Ref<const Eigen::MatrixXf>& signal, const Eigen::Ref<const Eigen::MatrixXf>& condition,
             int num_frames) TQ_NONBLOCKING;
  // apply, then copies the result back into S (S is read fully first, so it may be
  // the first rows of a taller matrix). Thread: audio.
  void apply_in_place(Eigen::Ref<Eigen::MatrixXf> signal, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                      int num_frames) TQ_NONBLOCKING;

  const Eigen::MatrixXf& get_output() const { return output_; }
  int target_width() const { return target_width_; }
  bool has_shift() const { return shift_; }
  const Conv1x1& projection() const { return projection_; }

 private:
  Conv1x1 projection_;
  Eigen::MatrixXf output_;
  bool shift_;
  int target_width_;
};

}  // namespace nam::wavenet
