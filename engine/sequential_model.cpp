/*
 * Runs a list of models in series, the output of each feeding the input of the next, behind the
 * interface of a single DSP. Construction checks that the list is usable, that neighbouring
 * channel counts match and that known sample rates agree. After that the list never shrinks until
 * destruction, so the methods rely on at least one child. Audio passes between children through
 * intermediate buffers that must be sized, by Reset or set_max_buffer_size, before process can
 * take any frames. The config class at the end builds such a chain from JSON, creating each child
 * from its own element.
 */
#include "engine/sequential_model.h"
#include "engine/stream_text.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

#include "engine/model_data.h"
#include "engine/nam_file.h"

namespace nam {
namespace sequential {

namespace {

const std::vector<std::unique_ptr<DSP>>& checked(const std::vector<std::unique_ptr<DSP>>& list) {
  if (list.empty()) throw std::runtime_error("Sequential: 'models' must be a non-empty array");
  for (const auto& m : list)
    if (!m) throw std::runtime_error("SequentialModel: null model provided");
  return list;
}

// The rate every child with a known rate agrees on; -1 when none knows one.
double settled_rate(const std::vector<std::unique_ptr<DSP>>& list, double rate) {
  for (const auto& m : checked(list)) {
    const double d = m->expected_sample_rate();
    if (d == -1.0) continue;
    if (rate == -1.0)
      rate = d;
    else if (d != rate)
      throw std::runtime_error("SequentialModel: submodel sample rate mismatch (expected " + stream_text(rate) +
                               ", got " + stream_text(d) + ")");
  }
  return rate;
}

}  // namespace

// The base is initialised before submodels_, so its arguments still read the parameter before it
// is moved from. Both channel arguments go through checked because front() and back() on an empty
// list would be undefined and argument evaluation order is not fixed.
SequentialModel::SequentialModel(std::vector<std::unique_ptr<DSP>> submodels, double expected_sample_rate)
    : DSP(checked(submodels).front()->in_channels(), checked(submodels).back()->out_channels(),
          settled_rate(submodels, expected_sample_rate)),
      submodels_(std::move(submodels)) {
  for (size_t i = 1; i < submodels_.size(); ++i) {
    const int out = submodels_[i - 1]->out_channels();
    const int in = submodels_[i]->in_channels();
    if (out != in)
      throw std::runtime_error("SequentialModel: channel mismatch between submodels " + std::to_string(i - 1) +
                               " and " + std::to_string(i) + " (" + std::to_string(out) + " output channels versus " +
                               std::to_string(in) + " input channels)");
  }
}

// Children are destroyed last to first, an order that the vector's own destructor does not
// promise.
SequentialModel::~SequentialModel() {
  stage_pointers_.clear();
  stage_buffers_.clear();
  while (!submodels_.empty()) submodels_.pop_back();
}

// N children need N - 1 buffers, so a single child needs none. Pointers are taken again after
// every resize because growing a channel may move its storage.
void SequentialModel::size_stages(int size) {
  max_buffer_size_ = size;
  const size_t stages = submodels_.size() - 1;
  stage_buffers_.resize(stages);
  stage_pointers_.resize(stages);
  for (size_t i = 0; i < stages; ++i) {
    const size_t channels = static_cast<size_t>(submodels_[i]->out_channels());
    stage_buffers_[i].resize(channels);
    stage_pointers_[i].resize(channels);
    for (size_t c = 0; c < channels; ++c) {
      stage_buffers_[i][c].resize(static_cast<size_t>(std::max(size, 0)), 0.0);
      stage_pointers_[i][c] = stage_buffers_[i][c].data();
    }
  }
}

void SequentialModel::set_max_buffer_size(int size) {
  size_stages(size);
  // A child may be driven through this alone (as a condition model, or by a
  // prewarm before any Reset), so it must be sized here too.
  for (auto& m : submodels_) m->set_max_buffer_size(size);
}

// With three children the path is input, stage 0, stage 1, output; a lone child works directly on
// the caller's buffers. Zero frames are still passed on to each child.
void SequentialModel::process(double** input, double** output, int num_frames) {
  if (num_frames < 0) throw std::runtime_error("SequentialModel: num_frames cannot be negative");
  if (num_frames > max_buffer_size_)
    throw std::runtime_error("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
  const size_t last = submodels_.size() - 1;
  for (size_t i = 0; i <= last; ++i) {
    double** in = i == 0 ? input : stage_pointers_[i - 1].data();
    double** out = i == last ? output : stage_pointers_[i].data();
    submodels_[i]->process(in, out, num_frames);
  }
}

// Each child's prewarm flag is switched off while it resets, so the chain can prewarm once as a
// whole, with every child already sized. The saved flags return even when a child's Reset throws,
// and before the chain's own prewarm starts.
void SequentialModel::Reset(double sample_rate, int max_buffer_size) {
  external_sample_rate_ = sample_rate;
  has_external_sample_rate_ = true;
  size_stages(max_buffer_size);
  std::vector<bool> flags;
  flags.reserve(submodels_.size());
  for (auto& m : submodels_) {
    flags.push_back(m->prewarm_on_reset());
    m->set_prewarm_on_reset(false);
  }
  auto restore = [&] {
    for (size_t i = 0; i < submodels_.size(); ++i) submodels_[i]->set_prewarm_on_reset(flags[i]);
  };
  try {
    for (auto& m : submodels_) m->Reset(sample_rate, max_buffer_size);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (prewarm_on_reset_.load(std::memory_order_acquire)) prewarm();
}

bool SequentialModel::prewarm_is_exact() const {
  for (const auto& m : submodels_)
    if (!m->prewarm_is_exact()) return false;
  return true;
}

// Each child's captured output becomes the seeds of the next, and the last child fills captures.
// One inexact child sends the whole chain to the base implementation.
void SequentialModel::prewarm_with_buffers(const double* seeds, double* captures) {
  if (!prewarm_is_exact()) {
    DSP::prewarm_with_buffers(seeds, captures);
    return;
  }
  if (max_buffer_size_ == 0) set_max_buffer_size(4096);
  std::vector<double> carried;
  const double* s = seeds;
  for (size_t i = 0; i + 1 < submodels_.size(); ++i) {
    // A fresh vector is needed per step because s may still point into carried while the child
    // reads it; carried is replaced only after the call.
    std::vector<double> steady(static_cast<size_t>(submodels_[i]->out_channels()), 0.0);
    submodels_[i]->prewarm_with_buffers(s, steady.data());
    carried = std::move(steady);
    s = carried.data();
  }
  submodels_.back()->prewarm_with_buffers(s, captures);
}

// Sums the children's counts in a wider type and saturates: 2000000000 + 1000000000 returns
// INT_MAX instead of overflowing.
int SequentialModel::prewarm_samples() {
  long long total = 0;
  for (auto& m : submodels_) {
    total += m->prewarm_samples();
    if (total > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(total);
}

// Overwrites any flags set on children individually; a later Reset saves and restores this value.
void SequentialModel::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  for (auto& m : submodels_) m->set_prewarm_on_reset(prewarm);
}

SequentialConfig::SequentialConfig(nlohmann::json config) : config_(std::move(config)) {}

std::unique_ptr<DSP> SequentialConfig::create(std::vector<float> weights, double sample_rate) {
  if (!weights.empty())
    throw std::runtime_error("Sequential: top-level weights must be empty; weights belong to the child models");
  if (!config_.is_object() || !config_.contains("models"))
    throw std::runtime_error("Sequential: config must contain a 'models' array");
  // The contains test above must come first, since operator[] on a non-const object would insert a
  // null entry for an absent key.
  const nlohmann::json& list = config_["models"];
  if (!list.is_array() || list.empty()) throw std::runtime_error("Sequential: 'models' must be a non-empty array");
  static const char* const kRequired[] = {"version", "architecture", "config", "weights"};
  std::vector<std::unique_ptr<DSP>> children;
  children.reserve(list.size());
  for (const nlohmann::json& element : list) {
    // Only the presence of the four keys is tested here, not their types.
    bool complete = element.is_object();
    for (const char* key : kRequired) complete = complete && element.contains(key);
    if (!complete)
      throw std::runtime_error(
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
    ModelData data;
    children.push_back(create_model_from_json(element, data));
  }
  return std::make_unique<SequentialModel>(std::move(children), sample_rate);
}

// The config is copied, so the caller's JSON need not outlive the result. The rate is ignored here
// and supplied to create instead.
std::unique_ptr<ModelConfig> parse_sequential_config(const nlohmann::json& config, double /*sample_rate*/) {
  return std::make_unique<SequentialConfig>(config);
}

}  // namespace sequential
}  // namespace nam
