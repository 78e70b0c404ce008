/*
 * Loads a model file and prepares everything the audio thread will need, so that allocation and
 * failure both happen here. The rate is settled first, because the reset, the acceptance check and
 * the resampler kernels depend on it.
 */
#include "plugin/model_holder.h"

#include <cmath>

#include "engine/nam_file.h"
#include "engine/slimmable_model.h"
#include "plugin/sinc_resampler.h"

namespace mpc {

float loudness_gain(double loudness) {
  // A loudness of -24 gives 10^(6 / 20), about 2.0, and -12 gives about 0.5.
  const float gain = static_cast<float>(std::pow(10.0, (-18.0 - loudness) / 20.0));
  return std::isfinite(gain) ? gain : 1.0f;
}

std::unique_ptr<ModelHolder> load_holder(const std::string& path, int32_t max_buffer, int32_t quality, int32_t id,
                                         double host_rate, HolderKind kind) {
  if (max_buffer < 1) return nullptr;
  try {
    auto holder = std::make_unique<ModelHolder>();
    holder->model = nam::load_model_from_path(path, false);
    if (!holder->model) return nullptr;
    nam::DSP& model = *holder->model;
    if (auto* slim = dynamic_cast<nam::SlimmableModel*>(&model)) slim->set_slimming(quality != 0 ? 1.0 : 0.0);
    const double expected = model.expected_sample_rate();
    // A model that reports no positive rate is taken to run at 48 kHz.
    holder->sample_rate = expected > 0.0 ? expected : 48000.0;
    const double rate = holder->sample_rate;
    if (kind == HolderKind::Amp && !(rate >= kMinModelRate && rate <= kMaxModelRate)) return nullptr;
    holder->reset_rate = kind == HolderKind::Amp ? holder->sample_rate : host_rate;
    model.Reset(holder->reset_rate, max_buffer);
    if (model.has_loudness()) holder->gain = loudness_gain(model.get_loudness());
    holder->id = id;
    holder->max_frames = max_buffer;
    const auto frames = static_cast<size_t>(max_buffer);
    holder->inputs.assign(static_cast<size_t>(model.in_channels()), std::vector<double>(frames, 0.0));
    holder->outputs.assign(static_cast<size_t>(model.out_channels()), std::vector<double>(frames, 0.0));
    // Pointers are collected only once the buffers have their final size; resizing a buffer later
    // would leave them dangling.
    for (auto& b : holder->inputs) holder->input_ptrs.push_back(b.data());
    for (auto& b : holder->outputs) holder->output_ptrs.push_back(b.data());
    // Kernels only where the engine will resample: it decides from the same rule.
    if (kind == HolderKind::Amp && resampling_needed(host_rate, rate)) {
      holder->to_model = std::make_unique<SincKernel>();
      holder->to_model->build(host_rate, holder->sample_rate);
      holder->from_model = std::make_unique<SincKernel>();
      holder->from_model->build(holder->sample_rate, host_rate);
    }
    return holder;
  } catch (...) {
    // Exceptions from loading or allocation end here as an empty result, and unwinding has already
    // freed the half-built holder.
    return nullptr;
  }
}

}  // namespace mpc
