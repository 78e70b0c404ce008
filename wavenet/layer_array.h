#pragma once
// One stage of a WaveNet: a pointwise rechannel from the input width to
// `channels`, a chain of layers (each layer's residual output feeds the next),
// and a head convolution over the sum of the layers' head outputs.
#include <Eigen/Dense>
#include <cstdint>
#include <vector>

#include "base/realtime.h"
#include "engine/conv1d.h"
#include "engine/conv1x1.h"
#include "engine/weight_cursor.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_layer.h"

namespace nam::wavenet {

class LayerArray {
 public:
  // Layer construction errors propagate. Thread: loader.
  explicit LayerArray(const LayerArrayParams& params);
  LayerArray(LayerArray&&) = default;
  LayerArray& operator=(LayerArray&&) = default;

  // Thread: loader / prepare. Clears every history.
  void set_max_buffer_size(int max_frames);
  // rechannel, each layer, head_rechannel. Thread: loader.
  void set_weights(WeightCursor& weights);
  // x: input_size rows, cond: condition_size rows. The caller has filled the
  // first num_frames columns of head_inputs(). Thread: audio.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& cond,
               int num_frames) TQ_NONBLOCKING;

  // Residual output of the last layer (channels rows).
  const Eigen::MatrixXf& get_layer_outputs() const { return layers_.back().get_output_next_layer(); }
  // head_size rows.
  const Eigen::MatrixXf& get_head_output() const { return head_rechannel_.get_output(); }
  Eigen::MatrixXf& head_inputs() { return head_inputs_; }
  int head_input_size() const { return head_rechannel_.get_in_channels(); }
  int head_size() const { return head_rechannel_.get_out_channels(); }
  // Sum of the layers' look-backs plus the head convolution's.
  std::int64_t receptive_field() const;

  bool has_steady_frames() const;
  void capture_steady_frames();
  void restore_steady_frames();

  std::vector<Layer>& layers() { return layers_; }
  const Conv1x1& rechannel() const { return rechannel_; }
  const Conv1D& head_rechannel() const { return head_rechannel_; }

 private:
  Conv1x1 rechannel_;
  std::vector<Layer> layers_;
  Eigen::MatrixXf head_inputs_;
  Conv1D head_rechannel_;
};

}  // namespace nam::wavenet
