#pragma once
// ContentLibrary: the plugin's amp models (".nam") and cabinet impulse responses
// (".wav"), listed once from four search folders per kind, and the choice names and
// default selections the model and cab parameters are built from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/realtime.h"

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

  // Loads the selected model and cabinet and starts the loader. Thread: the
  // plugin's prepare.
  void prepare(int32_t block_size, int32_t model, int32_t quality, int32_t cab, double sample_rate);
  // Clears the engine's memories. Thread: audio, or the plugin's prepare.
  void reset_engine() TQ_NONBLOCKING;
  // One block of the mono signal through amp, loop and cabinet, in place.
  // Thread: audio.
  void process_block(float* buffer, int32_t n, int32_t model, int32_t quality, int32_t cab, bool norm,
                     LoopCallback loop, void* plugin) TQ_NONBLOCKING;

  // Fixed after construction; read by any thread.
  std::vector<ContentEntry> models;
  std::vector<ContentEntry> irs;

 private:
  int model_param_ = -1;
  int cab_param_ = -1;
};

}  // namespace mpc
