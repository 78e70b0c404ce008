#pragma once
// VelloxTonequarry: the guitar amp and effects plugin on top of mpc::Plugin. Its
// block: input level and mono sum, the pedals before the amp, the noise gate, the
// amp and cabinet engine (with the post-amp effects in its loop or after it), the
// equaliser, output level and soft clipper.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/realtime.h"
#include "plugin/content_library.h"
#include "plugin/effects/effect_settings.h"
#include "plugin/effects/post_chain.h"
#include "plugin/effects/preamp_stage.h"
#include "plugin/effects/tone_stack.h"
#include "plugin/hand_over_slot.h"
#include "plugin/level_smoother.h"
#include "plugin/noise_gate.h"
#include "plugin/plugin_base.h"

namespace mpc {

class VelloxTonequarry : public Plugin {
 public:
  // Largest block prepared when the host never gave a usable block size.
  static constexpr int32_t kDefaultMaxBlock = 512;
  // Smallest block prepared.
  static constexpr int32_t kMinMaxBlock = 16;

  // Content from the process's plugin folder. Thread: the host thread that calls
  // VSTPluginMain.
  VelloxTonequarry();
  // Content from the given plugin folder. Thread: any (constructing).
  explicit VelloxTonequarry(const std::string& plugin_folder);
  ~VelloxTonequarry() override;

  // Sizes the block buffers and resets; keeps the previous sizes when memory runs
  // out. Never throws. Thread: dispatcher (resume) or audio (on demand).
  void prepare(double sample_rate, int32_t max_block_size) override;
  // Gate open, levels at their targets. Thread: dispatcher (resume) or audio.
  void reset() override;
  // Thread: audio.
  void process(const ProcessContext& context) TQ_NONBLOCKING override;
  // "M=" model file "\nC=" cab file "\n". Thread: dispatcher.
  void write_extra_state(std::vector<uint8_t>& out) override;
  // Selects the model and cab by file name when they are still there. Thread: dispatcher.
  void read_extra_state(const uint8_t* data, size_t size) override;

  // Thread: any (the lists are fixed after construction).
  const ContentLibrary& content() const { return *content_; }
  // Block size the buffers are sized for. Thread: audio, or any while suspended.
  int32_t max_block() const { return max_block_; }
  // Tempo of the last block, as handed to the effect chain. Thread: audio.
  double block_tempo() const { return block_tempo_; }

  // Prepares the content library, the pre-amp stage, the post chain and the
  // stereo work buffers. Thread: as prepare.
  void prepare_effects(double sample_rate, int32_t max_block_size);
  // Clears the equaliser, the amp/cab engine, the pre-amp stage and the post
  // chain. Thread: as reset.
  void reset_effects() TQ_NONBLOCKING;
  // Reads the effect parameters for this block. Thread: audio.
  void update_effect_settings() TQ_NONBLOCKING;
  // The post-amp effects in the amp's loop: buffer to stereo, through the post
  // chain, and folded back to mono. plugin is the VelloxTonequarry. Thread: audio.
  static void run_post_chain_in_loop(void* plugin, float* buffer, int32_t n) TQ_NONBLOCKING;

 private:
  VelloxTonequarry(const std::string& plugin_folder, bool explicit_folder);
  void build_parameters();
  // Loader task: builds the post chain for the rate a prepare inside the audio
  // callback asked for, and frees the one it replaced. Thread: loader.
  static void build_post_chain(void* plugin);
  // Swaps in a post chain the loader built for the current rate. Thread: audio.
  void adopt_post_chain() TQ_NONBLOCKING;
  // One span of at most the prepared block.
  void process_span(const float* left, const float* right, float* out0, float* out1, int32_t n, float input_target,
                    float output_target, bool gate_on, float threshold) TQ_NONBLOCKING;

  std::unique_ptr<ContentLibrary> content_;
  double own_rate_ = 44100.0;
  int32_t max_block_ = kDefaultMaxBlock;
  std::vector<float> mono_;
  std::vector<float> left_;
  std::vector<float> right_;
  EffectSettings settings_;
  PreampStage preamp_;
  ToneStack tone_stack_;
  std::unique_ptr<PostChain> post_chain_;
  // Rate the post chain's lines were sized for.
  double effects_rate_ = 0.0;
  // A post chain for a new rate, from the loader to the audio thread and back.
  HandOverSlot<PostChain> post_slot_;
  // Rate the loader is to build a post chain for; 0 when none is wanted.
  std::atomic<double> post_rate_wanted_{0.0};
  LevelSmoother input_level_;
  LevelSmoother output_level_;
  NoiseGate gate_;
  double block_tempo_ = 120.0;
};

}  // namespace mpc
