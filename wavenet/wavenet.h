#pragma once
// nam::wavenet::WaveNet: the general WaveNet amplifier model. Per block it
// converts the input to floats, derives the condition (the input itself or the
// output of an optional condition model), runs the layer arrays in order, scales
// the last array's head output by head_scale and runs the optional post-stack
// head.
#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/realtime.h"
#include "engine/dsp.h"
#include "wavenet/layer_array.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_head.h"

namespace nam::wavenet {

class WaveNet : public DSP {
 public:
  // Builds the arrays and the head and loads the weights (the last weight is the
  // head scale; the head_scale argument is replaced by it). Takes over the
  // condition model. Throws std::runtime_error / std::invalid_argument for
  // inconsistent shapes and for a weight list of the wrong length.
  // Thread: loader.
  WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_arrays, bool with_head,
          const std::optional<HeadConfig>& head, const std::vector<float>& weights, std::unique_ptr<DSP> condition_dsp,
          float head_scale, double expected_sample_rate);
  ~WaveNet() override;

  // Exact prewarm: the first run with given seeds processes the model to its
  // steady state and saves every convolution's steady frame; a later run with
  // the same seeds restores them without processing. Allocates. Thread: loader.
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  // The condition model's answer; true without one. Thread: any.
  bool prewarm_is_exact() const override;
  // num_frames <= max_buffer_size(). Allocates nothing. Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  // Thread: loader.
  int prewarm_samples() override;
  // Stores the flag and forwards it to the condition model. Thread: any.
  void set_prewarm_on_reset(bool prewarm) override;
  // Sizes every buffer, and the condition model through its Reset. Clears every
  // history. Thread: loader / prepare.
  void set_max_buffer_size(int size) override;

  // Fills the condition from the input matrix. Thread: audio.
  virtual void compute_condition(int num_frames) TQ_NONBLOCKING;
  // Fills the input matrix from the channel buffers. Thread: audio.
  virtual void load_input(const double* const* inputs, int num_frames) TQ_NONBLOCKING;
  // Input channels the condition path takes. Thread: any.
  virtual int condition_input_channels() const;

  // Thread: any.
  int receptive_field() const { return receptive_field_; }
  float head_scale() const { return head_scale_; }
  bool has_condition_dsp() const { return condition_dsp_ != nullptr; }
  const std::vector<LayerArray>& layer_arrays() const { return layer_arrays_; }

 private:
  // Runs `frames` frames (at least one chunk) of constant input through process.
  void run_constant(const double* seeds, double* captures, std::int64_t frames);

  Eigen::MatrixXf input_matrix_;
  Eigen::MatrixXf condition_;
  std::unique_ptr<DSP> condition_dsp_;
  std::vector<std::vector<double>> condition_input_buffers_;
  std::vector<std::vector<double>> condition_output_buffers_;
  std::vector<double*> condition_input_pointers_;
  std::vector<double*> condition_output_pointers_;
  std::vector<LayerArray> layer_arrays_;
  float head_scale_;
  std::unique_ptr<Head> head_;
  Eigen::MatrixXf head_input_;
  int prewarm_sample_count_ = 0;
  int receptive_field_ = 0;
  std::vector<double> steady_seeds_;
  std::vector<double> steady_outputs_;
};

}  // namespace nam::wavenet
