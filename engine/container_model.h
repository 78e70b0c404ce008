#pragma once
// A "SlimmableContainer" model: several complete, independent models, one per
// range of slimming ratios. The container forwards audio to its active submodel
// and switches by ratio, preparing the new submodel before the audio thread sees it.
//
// Hand-off: the control thread resets the new submodel and stages it; the audio
// thread takes it at the start of its next block. A submodel is reset only while
// the audio thread cannot be inside it: switching back to the one still playing
// takes the staged one back instead, so the playing one carries on untouched.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/handoff_slot.h"
#include "engine/model_config.h"
#include "engine/slimmable_model.h"

namespace nam {
namespace container {

struct Submodel {
  double max_value;  // serves ratios below this value
  std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel {
 public:
  // Checks the list (non-empty, max_value strictly ascending, last >= 1.0, known
  // sample rates agree with expected_sample_rate, every submodel mono in and out)
  // and activates the last submodel. Throws std::runtime_error. Thread: loader.
  ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
  ~ContainerModel() override;

  // Forward to the active submodel. Thread: loader.
  void prewarm() override;
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  // Takes a staged submodel first, then runs the active one. No lock, no wait.
  // Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  int prewarm_samples() override;
  // Resets the selected submodel only. Thread: loader / prepare.
  void Reset(double sample_rate, int max_buffer_size) override;
  // Reaches every submodel. Thread: any but audio.
  void set_prewarm_on_reset(bool prewarm) override;
  // Sizes every submodel, so that any of them can be activated or prewarmed.
  // Thread: loader / prepare.
  void set_max_buffer_size(int size) override;

  // Before the first Reset this only selects the submodel (the Reset then resets
  // it); afterwards it resets the target with the last rate and size, then
  // stages it, unless the target is still playing, which then just carries on.
  // Thread: control (loader), never audio.
  void set_slimming(double ratio) override;
  // The max_value of every submodel but the last. Thread: any.
  std::vector<double> breakpoints() const override;

  // Index of the selected submodel: the one that processes audio from the next
  // block on. Thread: any.
  size_t active_index() const { return selected_.load(std::memory_order_acquire); }
  // The submodels, in list order. Thread: loader.
  size_t size() const { return submodels_.size(); }
  DSP& submodel(size_t i) { return *submodels_[i].model; }

 private:
  size_t target_for(double ratio) const;
  // Brings the control view up to date with what the audio thread has taken.
  void sync();
  Submodel& selected() { return submodels_[active_index()]; }

  std::vector<Submodel> submodels_;
  // What process runs: written by the audio thread when it takes a staged
  // submodel, and by the control side only before the first Reset.
  std::atomic<Submodel*> playing_{nullptr};
  HandoffSlot<Submodel> handoff_;
  std::atomic<uint64_t> selected_;
  // The control thread's view: what plays (or is being swapped in), and what it
  // staged last that the audio thread may not have taken yet.
  Submodel* control_active_ = nullptr;
  Submodel* control_pending_ = nullptr;
  std::mutex switch_mutex_;
};

class ContainerConfig : public ModelConfig {
 public:
  // Keeps a copy of the document's "config". Thread: loader.
  ContainerConfig(nlohmann::json config, double sample_rate);
  // Builds every submodel from its embedded document; the container's own weight
  // list is ignored. Thread: loader.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
  // The rate given to the parser; create uses the one it is given.
  double sample_rate() const { return sample_rate_; }

 private:
  nlohmann::json config_;
  double sample_rate_;
};

// The parser registered as "SlimmableContainer". Reads nothing yet. Thread: loader.
std::unique_ptr<ModelConfig> parse_container_config(const nlohmann::json& config, double sample_rate);

}  // namespace container
}  // namespace nam
