#pragma once
// mpc::Plugin: the host-facing base of the plugin. It owns the identity the effect
// record reports, the parameter store (one descriptor and one atomic normalised
// value per parameter), the program store, the value conversions and the run-time
// fields that the dispatcher and the audio callback share. The concrete plugin
// fills the stores in its constructor and overrides the audio and state hooks.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/realtime.h"
#include "plugin/midi_event.h"
#include "plugin/process_context.h"
#include "plugin/vst2.h"

namespace mpc {

// How a parameter's values map, display and parse. Values outside the four
// kinds behave like Float.
enum class ParamKind : int32_t { Float = 0, Int = 1, Bool = 2, Choice = 3 };

// Descriptor of one parameter. For a Choice, min is 0 and max is the number of
// choices minus 1 (0 when there are none).
struct ParamInfo {
  ParamKind kind = ParamKind::Float;
  std::string id;    // stable short identifier (state chunk, descriptor)
  std::string name;  // display name
  std::string unit;  // may be empty
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;  // plain
  float skew = 1.0f;           // exponent of the skewed mapping; 1 is linear
  bool log = false;            // logarithmic mapping (Float, both bounds positive)
  int32_t decimals = 2;        // digits after the point in the display (Float)
  bool automatable = true;
  std::vector<std::string> choices;
};

// A factory program: a name and plain values in parameter index order.
struct Program {
  std::string name;
  std::vector<float> values;
};

// Sizing limits applied to what the host asks for, so that an absurd request
// cannot make prepare allocate gigabytes.
constexpr double kMinSampleRate = 1.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr int32_t kMaxBlockSize = 65536;
// Events kept for one block; later ones are dropped.
constexpr int32_t kMidiQueueSize = 1024;

class Plugin {
 public:
  Plugin();
  virtual ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // ---- Hooks of the concrete plugin --------------------------------------------
  // Sizes everything for the given rate and largest block. Thread: dispatcher
  // (resume) or audio (first block after a rate or block-size change, with
  // preparing_in_callback set: no allocation then).
  virtual void prepare(double sample_rate, int32_t max_block_size) {}
  // Clears the audio state. Thread: dispatcher (resume) or audio.
  virtual void reset() {}
  // Processes one block. Thread: audio.
  virtual void process(const ProcessContext& context) TQ_NONBLOCKING = 0;
  // Gain applied to every output after process; 1 means none. Thread: audio.
  virtual float output_gain() TQ_NONBLOCKING { return 1.0f; }
  // Called after every stored change of parameter index. Thread: any host thread.
  virtual void parameter_changed(int32_t index, float plain) {}
  // Appends the plugin's own state block to the chunk. Thread: dispatcher.
  virtual void write_extra_state(std::vector<uint8_t>& out) {}
  // Reads the plugin's own state block. Thread: dispatcher.
  virtual void read_extra_state(const uint8_t* data, size_t size) {}
  // Custom display text for parameter index; false means use display_text.
  // Thread: dispatcher.
  virtual bool format_parameter(int32_t index, std::string& text, float plain) { return false; }

  // ---- Parameter store ----------------------------------------------------------
  // Appends a parameter whose value starts at its default; answers its index.
  // Thread: constructor only.
  int32_t add_parameter(const ParamInfo& info);
  // Appends a program. Thread: constructor only.
  void add_program(const std::string& name, const std::vector<float>& values);

  int32_t num_params() const { return static_cast<int32_t>(params_.size()); }
  int32_t num_programs() const { return static_cast<int32_t>(programs_.size()); }
  bool valid_param(int32_t index) const { return index >= 0 && index < num_params(); }
  // Descriptor of a valid index. Thread: any.
  const ParamInfo& param_info(int32_t index) const { return params_[static_cast<size_t>(index)]; }
  const std::vector<ParamInfo>& params() const { return params_; }
  const std::vector<Program>& programs() const { return programs_; }

  // Stored normalised value; 0 for an invalid index. Thread: any (relaxed load).
  float normalized_value(int32_t index) const TQ_NONBLOCKING;
  // Plain value: to_plain of the stored normalised value; 0 for an invalid index.
  // Thread: any, also audio.
  float plain_value(int32_t index) const TQ_NONBLOCKING;

  // Stores a normalised value (clamped to [0, 1]) and reports it through
  // parameter_changed. NaN and invalid indices are ignored. Thread: any host thread.
  void set_normalized(int32_t index, float normalized);
  // Stores to_normalized(plain) and reports it; NaN and invalid indices are ignored,
  // infinities clamp to the bounds. The host is not called back. Thread: any host thread.
  void set_plain(int32_t index, float plain);
  // Low-level store without parameter_changed: answers false (and keeps the old
  // value) for an invalid index or NaN. Thread: any host thread.
  bool store_normalized(int32_t index, float normalized);

  // Mappings between plain and normalised values. Thread: any.
  static float to_normalized(const ParamInfo& info, float plain);
  static float to_plain(const ParamInfo& info, float normalized);
  // Display text of a plain value. Thread: any (allocates).
  static std::string display_text(const ParamInfo& info, float plain);
  // Reads a value typed by the user; nothing when the text does not parse.
  static std::optional<float> parse_value(const ParamInfo& info, const char* text);
  // Host display of parameter index at its current value (format_parameter first).
  // Empty for an invalid index. Thread: dispatcher.
  std::string parameter_display(int32_t index);

  // ---- Programs ----------------------------------------------------------------
  // Applies a program: stores its values, reports each change to the host as
  // automation, raises needs_reset and asks the host to update its display.
  // Invalid indices are ignored. Thread: dispatcher.
  void set_program(int32_t index);
  int32_t current_program() const { return current_program_; }
  // Name of the current program for the host ("Default" with an empty store).
  std::string current_program_name() const;

  // ---- Wholesale changes -------------------------------------------------------
  // Marks that parameters were replaced; the next audio block runs reset first.
  // Thread: any (release store).
  void request_reset() { needs_reset_.store(true, std::memory_order_release); }
  // Consumes the flag. Thread: audio (acquire-release exchange).
  bool take_reset_request() TQ_NONBLOCKING { return needs_reset_.exchange(false, std::memory_order_acq_rel); }

  // ---- Host-facing requests (dispatcher.cpp) -----------------------------------
  // Prepares if needed (also after a prepare inside the audio callback), resets
  // and empties the MIDI queue (effMainsChanged 1). Thread: dispatcher, while
  // audio is suspended.
  void resume();
  // Store a host rate or block size when sane (finite positive rate, block >= 1),
  // bounded by kMaxSampleRate and kMaxBlockSize; mark the plugin unprepared.
  // Thread: dispatcher, while suspended. Answer whether the value was taken.
  bool set_sample_rate(double rate);
  bool set_block_size(int64_t size);

  // ---- State chunk (state_chunk.cpp) -------------------------------------------
  // Builds the program chunk into the chunk buffer; valid until the next call.
  // Thread: dispatcher.
  const std::vector<uint8_t>& get_chunk();
  // Reads a program chunk; false when refused. Thread: dispatcher.
  bool set_chunk(const void* data, size_t size);

  // ---- Host descriptor and bulk requests (host_descriptor.cpp) -----------------
  // effVendorSpecific 'MPcs' with value = kind and ptr = argument; the 32-bit answer.
  // Thread: dispatcher.
  int32_t mpcs_request(int32_t kind, void* ptr);

  // ---- MIDI (midi_queue.cpp) ---------------------------------------------------
  // Appends the MIDI events of a host event list to the queue (effProcessEvents).
  // Thread: audio (hosts send events just before processReplacing).
  void process_events(const vst2::Events* events) TQ_NONBLOCKING;
  // Orders the queue by delta (stable) and clamps deltas to frames - 1. Thread: audio.
  void order_midi_queue(int32_t frames) TQ_NONBLOCKING;
  // Empties the queue. Thread: audio, or dispatcher while suspended.
  void clear_midi_queue() TQ_NONBLOCKING { midi_count_ = 0; }
  // effVendorSpecific 'MPEs'. Thread: dispatcher.
  int32_t mpe_request(int32_t kind, void* ptr);
  // True when the plugin has an MPE enable parameter. Thread: any.
  bool has_mpe() const { return mpe_enable_param_ >= 0; }
  const MidiEvent* midi_events() const { return midi_queue_.data(); }
  int32_t midi_event_count() const { return midi_count_; }

  // ---- Audio (plugin_audio_callback.cpp) ---------------------------------------
  // processReplacing with frames >= 1: flush-to-zero, prepare on demand, reset on
  // request, events, time info, output clearing, process. Thread: audio.
  void audio_callback(float** inputs, float** outputs, int32_t frames) TQ_NONBLOCKING;

  // ---- Identity and run-time fields --------------------------------------------
  vst2::Effect* effect = nullptr;              // set by VSTPluginMain
  vst2::HostCallback host_callback = nullptr;  // null when the host gave none
  std::string name;
  std::string vendor;
  int32_t unique_id = 0;
  int32_t version = 0;
  bool is_instrument = false;
  int32_t num_inputs = 2;
  int32_t num_outputs = 2;
  bool midi_in = false;
  bool midi_out = false;
  int32_t initial_delay = 0;
  int32_t tail_size = 0;

  double sample_rate = 44100.0;  // last rate from the host
  int32_t block_size = 128;      // last block size from the host, raised by audio
  bool prepared = false;         // prepare ran for sample_rate and block_size
  // True while prepare runs inside the audio callback (the host skipped resume):
  // prepare must then allocate nothing and make do with the buffers it has.
  bool preparing_in_callback = false;
  // The last prepare ran inside the audio callback: the next resume prepares again
  // and does what that one could not.
  bool prepared_in_callback = false;

 protected:
  int32_t current_program_ = 0;
  std::vector<uint8_t> chunk_;  // program chunk handed to the host
  std::string descriptor_;      // descriptor text handed to the host
  std::array<MidiEvent, kMidiQueueSize> midi_queue_{};
  int32_t midi_count_ = 0;
  int32_t mpe_enable_param_ = -1;  // index of an MPE enable parameter, or -1

 private:
  std::vector<ParamInfo> params_;
  std::vector<std::unique_ptr<std::atomic<float>>> values_;
  std::vector<Program> programs_;
  std::atomic<bool> needs_reset_{false};
};

}  // namespace mpc
