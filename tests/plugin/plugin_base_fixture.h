#pragma once
// A small plugin on the mpc::Plugin base with one parameter of each kind, and a
// host callback that records what the plugin asks of it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/flush_to_zero.h"
#include "plugin/plugin_base.h"

namespace tq::test {

// Parameter indices of TestPlugin.
enum : int32_t {
  kGain = 0,      // float -24..12 dB, 1 decimal
  kMode = 1,      // choice A B C D
  kSwitch = 2,    // bool
  kSteps = 3,     // int 0..10
  kLongName = 4,  // float, log 20..20000 Hz, a 40-character name
  kSkewed = 5,    // float 0..100, skew 2
  kSingle = 6,    // choice with one text
  kFixed = 7,     // float with min = max
  kHidden = 8,    // float, not automatable
  kTestParams = 9
};

inline const char* const kFortyCharName = "Frequency Of The Low Shelf Filter Corner";  // 40

class TestPlugin : public mpc::Plugin {
 public:
  explicit TestPlugin(bool with_programs = true) {
    name = "Test Plugin With A Rather Long Name Indeed";
    vendor = "Test Vendor";
    unique_id = 0x54657374;
    version = 1234;
    tail_size = 1;
    using mpc::ParamKind;
    add_parameter({ParamKind::Float, "gain", "Gain", "dB", -24.0f, 12.0f, 0.0f, 1.0f, false, 1, true, {}});
    add_parameter(
        {ParamKind::Choice, "mode", "Mode", "", 0.0f, 3.0f, 0.0f, 1.0f, false, 0, true, {"A", "B", "C", "D"}});
    add_parameter({ParamKind::Bool, "switch", "Switch", "", 0.0f, 1.0f, 0.0f, 1.0f, false, 0, true, {}});
    add_parameter({ParamKind::Int, "steps", "Steps", "", 0.0f, 10.0f, 5.0f, 1.0f, false, 0, true, {}});
    add_parameter({ParamKind::Float, "freq", kFortyCharName, "Hz", 20.0f, 20000.0f, 1000.0f, 1.0f, true, 0, true, {}});
    add_parameter({ParamKind::Float, "skewed", "Skewed", "%", 0.0f, 100.0f, 25.0f, 2.0f, false, 1, true, {}});
    add_parameter({ParamKind::Choice, "single", "Single", "", 0.0f, 0.0f, 0.0f, 1.0f, false, 0, true, {"Only"}});
    add_parameter({ParamKind::Float, "fixed", "Fixed", "", 3.0f, 3.0f, 3.0f, 1.0f, false, 2, true, {}});
    add_parameter({ParamKind::Float, "hidden", "Hidden", "", -5.5f, 7.9f, 0.0f, 1.0f, false, 2, false, {}});
    if (with_programs) {
      add_program("Default", {0.0f, 0.0f, 0.0f, 5.0f, 1000.0f, 25.0f, 0.0f, 3.0f, 0.0f});
      add_program("Crunch", {-6.0f, 2.0f, 1.0f});  // fewer values than parameters
    }
  }

  void prepare(double rate, int32_t block) override {
    if (throw_in_prepare) throw std::runtime_error("prepare failed");
    ++prepare_calls;
    prepared_rate = rate;
    prepared_block = block;
  }
  void reset() override { ++reset_calls; }
  // Adds 1 to every input sample (outputs start cleared, so 1 shows where no input was).
  void process(const mpc::ProcessContext& context) TQ_NONBLOCKING override {
    if (throw_in_process) throw std::runtime_error("process failed");
    ++process_calls;
    last_tempo = context.tempo;
    last_has_time = context.has_time_info;
    last_frames = context.num_frames;
    last_events = context.event_count;
    last_mode = mpc::FlushToZeroScope::read_mode();
    last_context = context;
    if (!write_outputs) return;
    for (int32_t c = 0; c < context.num_outputs; ++c) {
      const float* in = context.inputs && c < context.num_inputs ? context.inputs[c] : nullptr;
      for (int32_t i = 0; i < context.num_frames; ++i) context.outputs[c][i] = (in ? in[i] : 0.0f) + 1.0f;
    }
  }
  float output_gain() TQ_NONBLOCKING override { return gain; }
  void parameter_changed(int32_t index, float plain) override {
    if (throw_in_parameter_changed) throw std::runtime_error("parameter_changed failed");
    changes.push_back({index, plain});
  }
  bool format_parameter(int32_t index, std::string& text, float plain) override {
    if (throw_in_format) throw std::runtime_error("format failed");
    if (index != kHidden) return false;
    text = "custom";
    return true;
  }

  struct Change {
    int32_t index;
    float plain;
  };
  std::vector<Change> changes;
  int prepare_calls = 0, reset_calls = 0, process_calls = 0;
  double prepared_rate = 0.0;
  int32_t prepared_block = 0;
  double last_tempo = 0.0;
  bool last_has_time = false;
  int32_t last_frames = 0;
  int32_t last_events = 0;
  uintptr_t last_mode = 0;
  mpc::ProcessContext last_context;
  bool write_outputs = true;  // false: process leaves the outputs as the base gave them
  float gain = 1.0f;          // output_gain
  bool throw_in_prepare = false, throw_in_process = false, throw_in_parameter_changed = false, throw_in_format = false;
};

// One recorded host call.
struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t value;
  float opt;
};

// Host side for the tests: answers the version question and the time request.
struct TestHost {
  static intptr_t version_answer;
  static std::vector<HostCall> calls;
  static vst2::TimeInfo* time;

  static intptr_t callback(vst2::Effect*, int32_t opcode, int32_t index, intptr_t value, void*, float opt) {
    calls.push_back({opcode, index, value, opt});
    if (opcode == vst2::audioMasterVersion) return version_answer;
    if (opcode == vst2::audioMasterGetTime) return reinterpret_cast<intptr_t>(time);
    return 0;
  }
  static void clear() {
    version_answer = 2400;
    calls.clear();
    calls.reserve(4096);  // no allocation when the audio callback asks for the time
    time = nullptr;
  }
  static int count(int32_t opcode) {
    int n = 0;
    for (const auto& c : calls) n += c.opcode == opcode;
    return n;
  }
};
inline intptr_t TestHost::version_answer = 2400;
inline std::vector<HostCall> TestHost::calls;
inline vst2::TimeInfo* TestHost::time = nullptr;

}  // namespace tq::test
