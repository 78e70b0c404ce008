#include "engine/container_model.h"
#include "engine/stream_text.h"

#include <stdexcept>
#include <utility>

#include "engine/model_data.h"
#include "engine/nam_file.h"

namespace nam {
namespace container {

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate), submodels_(std::move(submodels)), selected_(0) {
  if (submodels_.empty()) throw std::runtime_error("ContainerModel: no submodels provided");
  for (size_t i = 1; i < submodels_.size(); ++i)
    if (submodels_[i].max_value <= submodels_[i - 1].max_value)
      throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
  if (submodels_.back().max_value < 1.0)
    throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
  for (const Submodel& s : submodels_) {
    if (!s.model) throw std::runtime_error("ContainerModel: null submodel provided");
    const double r = s.model->expected_sample_rate();
    if (expected_sample_rate != -1.0 && r != expected_sample_rate && r != -1.0)
      throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected " +
                               stream_text(expected_sample_rate) + ", got " + stream_text(r) + ")");
  }
  // The container is mono in and out and hands the caller's buffers straight to
  // its submodel, so a wider submodel would read or write past them.
  for (size_t i = 0; i < submodels_.size(); ++i) {
    const DSP& m = *submodels_[i].model;
    if (m.in_channels() != 1 || m.out_channels() != 1)
      throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) +
                               " must have 1 input and 1 output channel (it has " + std::to_string(m.in_channels()) +
                               " and " + std::to_string(m.out_channels()) + ")");
  }
  control_active_ = &submodels_.back();
  playing_.store(control_active_, std::memory_order_release);
  selected_.store(submodels_.size() - 1, std::memory_order_release);
}

ContainerModel::~ContainerModel() {
  while (!submodels_.empty()) submodels_.pop_back();
}

void ContainerModel::prewarm() { selected().model->prewarm(); }

void ContainerModel::prewarm_with_buffers(const double* seeds, double* captures) {
  selected().model->prewarm_with_buffers(seeds, captures);
}

void ContainerModel::process(double** input, double** output, int num_frames) {
  if (Submodel* next = handoff_.take()) playing_.store(next, std::memory_order_relaxed);
  playing_.load(std::memory_order_acquire)->model->process(input, output, num_frames);
}

int ContainerModel::prewarm_samples() { return selected().model->prewarm_samples(); }

void ContainerModel::Reset(double sample_rate, int max_buffer_size) {
  std::lock_guard<std::mutex> lock(switch_mutex_);
  external_sample_rate_ = sample_rate;
  has_external_sample_rate_ = true;
  DSP::set_max_buffer_size(max_buffer_size);
  selected().model->Reset(sample_rate, max_buffer_size);
}

void ContainerModel::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  for (Submodel& s : submodels_) s.model->set_prewarm_on_reset(prewarm);
}

void ContainerModel::set_max_buffer_size(int size) {
  std::lock_guard<std::mutex> lock(switch_mutex_);
  DSP::set_max_buffer_size(size);
  for (Submodel& s : submodels_) s.model->set_max_buffer_size(size);
}

size_t ContainerModel::target_for(double ratio) const {
  for (size_t i = 0; i < submodels_.size(); ++i)
    if (ratio < submodels_[i].max_value) return i;
  return submodels_.size() - 1;  // at or above every max_value, or NaN
}

void ContainerModel::sync() {
  // Only the audio thread empties the slot: a submodel of ours that is gone from
  // it has been taken, and the one it replaced has finished its last block.
  if (control_pending_ && !handoff_.holds(control_pending_)) {
    control_active_ = control_pending_;
    control_pending_ = nullptr;
  }
}

void ContainerModel::set_slimming(double ratio) {
  const size_t index = target_for(ratio);
  if (active_index() == index) return;
  std::lock_guard<std::mutex> lock(switch_mutex_);
  if (active_index() == index) return;
  Submodel* target = &submodels_[index];
  sync();
  // Before the first Reset there is no processing rate yet: only select, and let
  // that Reset prepare the chosen submodel once.
  if (!has_external_sample_rate_) {
    handoff_.withdraw();
    control_pending_ = nullptr;
    control_active_ = target;
    playing_.store(target, std::memory_order_release);
    selected_.store(index, std::memory_order_release);
    return;
  }
  if (target == control_active_) {
    // Back to the one still playing: if the audio thread has not taken the staged
    // one yet, take it back; the target then never stopped and is left alone.
    if (handoff_.withdraw()) {
      control_pending_ = nullptr;
      selected_.store(index, std::memory_order_release);
      return;
    }
    // Taken just now: the target has finished its last block.
    control_active_ = control_pending_;
    control_pending_ = nullptr;
  }
  // Neither playing nor about to be: the audio thread cannot be inside it.
  target->model->Reset(external_sample_rate_, max_buffer_size_);
  if (!handoff_.stage(target) && control_pending_) control_active_ = control_pending_;
  control_pending_ = target;
  selected_.store(index, std::memory_order_release);
}

std::vector<double> ContainerModel::breakpoints() const {
  std::vector<double> out;
  for (size_t i = 0; i + 1 < submodels_.size(); ++i) out.push_back(submodels_[i].max_value);
  return out;
}

ContainerConfig::ContainerConfig(nlohmann::json config, double sample_rate)
    : config_(std::move(config)), sample_rate_(sample_rate) {}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double sample_rate) {
  const nlohmann::json& list = config_["submodels"];
  if (!list.is_array() || list.empty())
    throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
  std::vector<Submodel> submodels;
  submodels.reserve(list.size());
  for (const nlohmann::json& element : list) {
    const double max_value = element.at("max_value").get<double>();
    ModelData data;
    std::unique_ptr<DSP> model = create_model_from_json(element.at("model"), data);
    submodels.push_back(Submodel{max_value, std::move(model)});
  }
  return std::make_unique<ContainerModel>(std::move(submodels), sample_rate);
}

std::unique_ptr<ModelConfig> parse_container_config(const nlohmann::json& config, double sample_rate) {
  return std::make_unique<ContainerConfig>(config, sample_rate);
}

}  // namespace container
}  // namespace nam
