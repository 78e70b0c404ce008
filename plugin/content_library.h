#pragma once
// ContentLibrary: the plugin's amp models (".nam") and cabinet impulse responses
// (".wav"), listed once from four search folders per kind, and the choice names and
// default selections the model and cab parameters are built from. It also owns the
// background loader that turns the selections into loaded holders, and the amp and
// cabinet engine that runs them on the audio thread: the amp at its own rate behind
// two resamplers and a FIFO, the cabinet at the host rate, model changes faded
// through silence over two blocks.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/realtime.h"
#include "plugin/dc_blocker.h"
#include "plugin/model_holder.h"
#include "plugin/sample_fifo.h"
#include "plugin/sinc_resampler.h"

namespace mpc {

// One content file.
struct ContentEntry {
  std::string name;  // file name with extension, as on disk
  std::string path;  // full path as found while scanning
};

// Longest list kept per kind.
constexpr size_t kMaxContentEntries = 128;
// Longest display name, in bytes.
constexpr size_t kDisplayNameLimit = 28;

// Lists the files of the folders whose lower-cased name ends in extension (given
// in lower case), skipping hidden files and names already found; sorted by name
// (unsigned bytes), at most kMaxContentEntries. Missing folders are skipped.
// Thread: any.
std::vector<ContentEntry> scan_content_folders(const std::vector<std::string>& folders, const std::string& extension);

// The name before its last ".", as valid UTF-8 (invalid bytes become U+FFFD), cut
// to at most limit bytes without splitting a character. Thread: any.
std::string display_name(const ContentEntry& entry, size_t limit = kDisplayNameLimit);

// The four model and IR search folders for a plugin folder. Thread: any.
std::vector<std::string> model_search_folders(const std::string& plugin_folder);
std::vector<std::string> ir_search_folders(const std::string& plugin_folder);

class ContentLibrary {
 public:
  // Lists the content of the process's plugin folder. Thread: plugin constructor.
  ContentLibrary();
  // Lists the content of the given plugin folder. Thread: plugin constructor.
  explicit ContentLibrary(const std::string& plugin_folder);
  // Stops the loader and frees every holder. Thread: the plugin's destructor.
  ~ContentLibrary();
  ContentLibrary(const ContentLibrary&) = delete;
  ContentLibrary& operator=(const ContentLibrary&) = delete;

  // Display names of the models; "(no models)" alone when there are none. Thread: any.
  std::vector<std::string> model_choice_names() const;
  // Index of the default model in models (0 when empty). Thread: any.
  int default_model_index() const;
  // "Off" followed by the display names of the IRs. Thread: any.
  std::vector<std::string> ir_choice_names() const;
  // Default index into ir_choice_names (0, "Off", when there are no IRs). Thread: any.
  int default_ir_index() const;

  // Where the plugin keeps its model and cab choice parameters. Thread: constructor.
  void set_choice_parameters(int model_param, int cab_param) {
    model_param_ = model_param;
    cab_param_ = cab_param;
  }
  int model_param() const { return model_param_; }
  int cab_param() const { return cab_param_; }

  // Runs the post-amp effects on the amp output between amp and cabinet.
  using LoopCallback = void (*)(void* plugin, float* buffer, int32_t n);
  // Work the loader does for the plugin in each poll once armed, after its own
  // loads: building what depends on the host rate off the audio thread.
  using LoaderTask = void (*)(void* plugin);
  // Thread: constructor, before open.
  void set_loader_task(LoaderTask task, void* plugin) {
    task_ = task;
    task_plugin_ = plugin;
  }

  // Starts the loader idle: it touches no file until a prepare (also one inside
  // the audio callback) arms it, so a host that only scans the plugin costs one
  // sleeping thread. Never throws (without a thread, the next prepare tries
  // again). Thread: the plugin's constructor.
  void open();

  // Stops the loader, sizes the engine for the block and rate, loads the selected
  // model and cabinet, and starts the loader (a loader that cannot be started is
  // tried again at the next prepare; audio runs with what loaded). Never throws.
  // Thread: the plugin's prepare, outside the audio callback.
  void prepare(int32_t block_size, int32_t model, int32_t quality, int32_t cab, double sample_rate);
  // The same request from inside the audio callback: keeps the holders and
  // buffers (the block is limited to what they hold), re-rates the resamplers and
  // arms the loader, which loads what is missing and reloads the cabinet at the
  // new rate. Thread: audio.
  void prepare_in_callback(int32_t block_size, int32_t model, int32_t quality, int32_t cab,
                           double sample_rate) TQ_NONBLOCKING;
  // Stops and joins the loader and frees every holder. Thread: the plugin's
  // prepare or destructor.
  void stop();
  // Resamplers prepared for the current model's rate (both run, or neither when
  // host / model is within 0.2 % of 1), FIFO restarted with 8 zeros.
  // Thread: audio, or prepare.
  void rerate() TQ_NONBLOCKING;
  // Clears the engine's memories. Thread: audio, or the plugin's prepare.
  void reset_engine() TQ_NONBLOCKING;
  // One block of the mono signal through amp, loop and cabinet, in place.
  // Thread: audio.
  void process_block(float* buffer, int32_t n, int32_t model, int32_t quality, int32_t cab, bool norm,
                     LoopCallback loop, void* plugin) TQ_NONBLOCKING;

  // Host rate, block B and model chunk K of the engine. Thread: audio, or any
  // while no audio runs.
  double sample_rate() const { return sample_rate_.load(std::memory_order_relaxed); }
  int32_t block_size() const { return block_size_; }
  int32_t model_chunk() const { return model_chunk_; }
  // What runs: ids (model key, cabinet index; -1 for none or "Off"), the model's
  // run rate (0 for none) and the cabinet's reset rate. Thread: audio, or any
  // while no audio runs (the audio thread hands holders back to be freed).
  int32_t current_model_id() const;
  int32_t current_ir_id() const;
  double current_model_rate() const;
  double current_ir_rate() const;
  // A loaded model or cabinet waits in its pending slot. Thread: any.
  bool model_pending() const { return pending_model_.load() != nullptr; }
  bool ir_pending() const { return pending_ir_.load() != nullptr; }
  // 0 steady, 2 after a swap (fading in). Thread: audio.
  int fade_state() const { return fade_; }
  // Thread: the one that prepares and stops.
  bool loader_running() const { return loader_.joinable(); }
  // Body of the loader thread: polls the requests every 15 ms. Thread: loader.
  void loader_loop();

  // Most model-rate frames per block the engine sizes for.
  static constexpr int32_t kMaxModelChunk = 1 << 20;
  // Block and rate the engine is sized for at construction, so that a host that
  // never resumes still runs (in spans of this block).
  static constexpr int32_t kDefaultBlock = 512;
  static constexpr double kDefaultRate = 44100.0;

  // Fixed after construction; read by any thread.
  std::vector<ContentEntry> models;
  std::vector<ContentEntry> irs;

 private:
  void process_span(float* buffer, int32_t n, bool norm, LoopCallback loop, void* plugin) TQ_NONBLOCKING;
  void free_holders();
  // Sizes the engine buffers for block and rate; out of memory keeps those there are.
  void size_engine(int32_t block, double rate);
  void start_loader();
  // Sleeps one poll period (15 ms), less when stop asks; false then. Thread: loader.
  bool nap();

  std::string folder_;
  int model_param_ = -1;  // skin file parameter numbers; -1: no skin update
  int cab_param_ = -1;

  // Loader and hand-off.
  std::atomic<double> sample_rate_{44100.0};
  int32_t block_size_ = 64;     // B used per span (audio)
  int32_t block_capacity_ = 0;  // B the buffers and cabinets are sized for
  int32_t model_chunk_ = 128;   // K
  std::atomic<ModelHolder*> current_model_{nullptr};
  std::atomic<ModelHolder*> current_ir_{nullptr};
  std::atomic<ModelHolder*> pending_model_{nullptr};
  std::atomic<ModelHolder*> pending_ir_{nullptr};
  std::atomic<ModelHolder*> retired_model_{nullptr};
  std::atomic<ModelHolder*> retired_ir_{nullptr};
  std::thread loader_;
  std::atomic<bool> stop_requested_{false};
  // Wakes a sleeping loader when stop asks (never used by the audio thread).
  std::mutex nap_mutex_;
  std::condition_variable nap_;
  std::atomic<bool> armed_{false};  // a prepare asked for content
  LoaderTask task_ = nullptr;
  void* task_plugin_ = nullptr;
  std::atomic<int32_t> requested_model_{0};
  std::atomic<int32_t> requested_quality_{1};
  std::atomic<int32_t> requested_ir_{0};
  int32_t last_model_key_ = -1;  // loader only
  int32_t last_ir_ = -1;
  double last_ir_rate_ = 0.0;

  // Engine (audio thread).
  int fade_ = 0;
  bool resample_ = false;  // both resamplers run, or neither
  SincResampler input_resampler_;
  SincResampler output_resampler_;
  std::vector<float> resampled_in_;   // K
  std::vector<float> model_out_;      // K
  std::vector<float> resampled_out_;  // B + 64
  SampleFifo fifo_;                   // 4 K + B
  DcBlocker dc_blocker_;
  std::vector<float> engine_out_;  // B
};

}  // namespace mpc
