#pragma once
// A WaveNet trained so that each layer array also works with fewer channels,
// using only the leading channels of every weight matrix. It keeps the full
// weights and runs one narrower (or the full) WaveNet at a time; a ratio from 0
// to 1 picks each array's width from its list of allowed widths.
//
// Hand-off: before the first Reset a new width is activated at once. After it,
// the sub-model is built and reset on the control thread and staged; the audio
// thread swaps it in at the start of its next process call and hands the one it
// replaced back through a retired list that the control thread empties and frees.
// Ordinary blocks read one atomic flag and touch nothing else.
#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/handoff_slot.h"
#include "engine/model_config.h"
#include "engine/slimmable_model.h"
#include "engine/weight_cursor.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"

namespace nam::slimmable_wavenet {

class SlimmableWavenet : public DSP, public SlimmableModel {
 public:
  // A sub-model with its width per layer array; immutable once staged.
  struct StagedSlimModel {
    std::unique_ptr<DSP> model;
    std::vector<int> channels;
    StagedSlimModel* next_retired = nullptr;  // link in the retired list
  };

  // Checks the lists and builds the full-width WaveNet. Throws std::runtime_error.
  // Thread: loader.
  SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_arrays,
                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, bool with_head,
                   nlohmann::json condition_dsp_document, std::vector<float> weights, float head_scale,
                   double expected_sample_rate);
  ~SlimmableWavenet() override;

  // Prewarm the active sub-model and the staged one, when there is one; the
  // captures describe the model that plays next. Thread: control.
  void prewarm() override;
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  // Swaps in a staged sub-model first, then runs the active one. No allocation,
  // no free, no lock. Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  // The count of the sub-model that plays next. Thread: control.
  int prewarm_samples() override;
  // Records the rate and size for later sub-models and resets the active and the
  // staged one. Thread: control.
  void Reset(double sample_rate, int max_buffer_size) override;
  // Reaches the active and the staged sub-model; later ones take it when built.
  // Thread: control.
  void set_prewarm_on_reset(bool prewarm) override;
  // Sizes the active and the staged sub-model; later ones get the size too.
  // Thread: control.
  void set_max_buffer_size(int size) override;

  // Chooses each array's width for the ratio (clamped to [0, 1]; NaN changes
  // nothing) and selects it. Throws when the narrower model cannot be built; the
  // model then stays as it was. Thread: control (may run while audio plays).
  void set_slimming(double ratio) override;
  // The ratios at which some array's width changes, ascending. Thread: any.
  std::vector<double> breakpoints() const override;

  // The widths set_slimming picks for a ratio. Thread: any.
  std::vector<int> channels_for(double ratio) const;
  // Makes counts (one width per array) the model that plays next, unless it
  // already is. Thread: control.
  void select_channels(const std::vector<int>& counts);
  // Frees the sub-models the audio thread has swapped out. Every control call
  // does this first. Thread: control.
  void collect_retired();

  // Builds the WaveNet for counts from sliced full weights; throws for widths that
  // cannot be sliced. Thread: control.
  std::unique_ptr<wavenet::WaveNet> build_slim_model(const std::vector<int>& counts) const;
  // Copies the leading kept_out x kept_in block of a full_out x full_in matrix
  // stored row by row (and the first kept_out of its full_out biases). Throws
  // when the cursor holds fewer values than the matrix. Thread: any.
  static void slice_weights(WeightCursor& cursor, int full_in, int full_out, int kept_in, int kept_out, bool has_bias,
                            std::vector<float>& out);

  // Introspection, the control thread's view. Thread: control.
  const std::vector<int>& active_channels() const;  // widths of the sub-model now playing
  const DSP* active_model() const;
  const DSP* staged_model() const;  // null when nothing waits
  const std::vector<std::vector<int>>& allowed_channels() const { return per_array_allowed_channels_; }

 private:
  void activate_channels(const std::vector<int>& counts);
  // Brings the control thread's view up to date with the swaps the audio thread
  // has made. Thread: control.
  void sync() const;
  // Makes next the active model and retires the one it replaces. Thread: audio.
  void swap_in(StagedSlimModel* next) TQ_NONBLOCKING;

  std::vector<wavenet::LayerArrayParams> layer_arrays_;
  std::vector<std::vector<int>> per_array_allowed_channels_;
  float head_scale_;
  nlohmann::json condition_dsp_document_;
  std::vector<float> full_weights_;

  // Shared with the audio thread. active_ is what process runs; handoff_ holds
  // what waits to be swapped in; retired_ lists what the audio thread has swapped
  // out, for the control thread to free.
  std::atomic<StagedSlimModel*> active_{nullptr};
  HandoffSlot<StagedSlimModel> handoff_;
  std::atomic<StagedSlimModel*> retired_{nullptr};
  // The control thread's view: what plays (or is being swapped in), and what it
  // staged last that the audio thread may not have taken yet.
  mutable StagedSlimModel* control_active_ = nullptr;
  mutable StagedSlimModel* control_pending_ = nullptr;

  bool reset_happened_ = false;
  int reset_max_buffer_size_ = 0;
  double reset_sample_rate_ = 0.0;
};

class SlimmableWavenetConfig : public ModelConfig {
 public:
  // Keeps a copy of the whole "config". Thread: loader.
  explicit SlimmableWavenetConfig(nlohmann::json config);
  // Parses the WaveNet config, reads the allowed widths and builds the model.
  // Thread: loader.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

 private:
  nlohmann::json config_;
};

}  // namespace nam::slimmable_wavenet
