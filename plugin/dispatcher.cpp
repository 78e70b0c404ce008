// The effect record's dispatcher: every host request that is not a parameter or
// audio call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/effect_record.h"

namespace mpc {

namespace {

// Both codes are compared with the index argument of effVendorSpecific; value then carries the
// number handed to the request method.
constexpr int32_t kMpeRequest = vst2::fourcc('M', 'P', 'E', 's');
constexpr int32_t kMpcRequest = vst2::fourcc('M', 'P', 'c', 's');

// Copies at most max_chars characters and a terminating zero (max_chars + 1 bytes).
void copy_text(char* dst, const char* src, int max_chars) {
  int n = 0;
  // A null src copies nothing, so dst still becomes an empty string.
  if (src) {
    while (n < max_chars && src[n] != '\0') {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = '\0';
}

void copy_text(void* dst, const std::string& src, int max_chars) {
  copy_text(static_cast<char*>(dst), src.c_str(), max_chars);
}

// Float bound to an integer, converted toward zero and kept inside 32 bits.
int32_t integer_bound(float x) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(x)) return 0;
  // 2147483520 is the largest float below 2^31; the next one, 2147483648, no longer fits an
  // int32_t. So 3e9 gives 2147483520, while -2.7 passes both tests and gives -2.
  if (x >= 2147483520.0f) return 2147483520;
  if (x <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Answers 0, with ptr untouched, for a pin that doesn't exist or a null ptr. Labels count from 1:
// index 0 with prefix "In" gives "In 1" and the short label "In1".
intptr_t pin_properties(int32_t index, int32_t pins, const char* prefix, void* ptr) {
  if (index < 0 || index >= pins || !ptr) return 0;
  auto* pin = static_cast<vst2::PinProperties*>(ptr);
  std::memset(pin, 0, sizeof(*pin));
  char text[32];
  std::snprintf(text, sizeof(text), "%s %d", prefix, index + 1);
  copy_text(pin->label, text, vst2::kPinLabelSize - 1);
  std::snprintf(text, sizeof(text), "%s%d", prefix, index + 1);
  copy_text(pin->shortLabel, text, vst2::kPinShortLabelSize - 1);
  // Only the even pin of a complete pair carries the stereo flag. With 3 pins, index 0 is stereo,
  // index 1 is merely active as its partner, and index 2 has no partner and stays mono.
  const bool first_of_pair = index % 2 == 0 && index + 1 < pins;
  pin->flags = first_of_pair ? (vst2::kVstPinIsActive | vst2::kVstPinIsStereo) : vst2::kVstPinIsActive;
  return 1;
}

intptr_t parameter_properties(const ParamInfo& info, void* ptr) {
  auto* props = static_cast<vst2::ParameterProperties*>(ptr);
  // Zeroed first because the switch fills in only what the kind needs; a kind that reaches default
  // reports its labels and no flags.
  std::memset(props, 0, sizeof(*props));
  copy_text(props->label, info.name.c_str(), vst2::kParamLabelSize - 1);
  copy_text(props->shortLabel, info.name.c_str(), vst2::kParamShortLabelSize - 1);
  switch (info.kind) {
    case ParamKind::Bool:
      props->flags = vst2::kVstParameterIsSwitch;
      break;
    case ParamKind::Int:
    case ParamKind::Choice:
      props->flags = vst2::kVstParameterUsesIntegerMinMax | vst2::kVstParameterUsesIntStep;
      props->minInteger = integer_bound(info.min);
      props->maxInteger = integer_bound(info.max);
      props->stepInteger = 1;
      props->largeStepInteger = 1;
      break;
    default:
      break;
  }
  return 1;
}

// Answers follow the VST2 convention: 1 for yes, -1 for no, 0 for don't know. Any text not listed
// here ends at 0.
intptr_t can_do(const Plugin& plugin, const char* text) {
  const auto is = [text](const char* s) { return std::strcmp(text, s) == 0; };
  if (is("receiveVstEvents") || is("receiveVstMidiEvent")) return plugin.is_instrument || plugin.midi_in ? 1 : -1;
  if (is("sendVstEvents") || is("sendVstMidiEvent")) return plugin.midi_out ? 1 : -1;
  if (is("receiveVstTimeInfo")) return 1;
  if (is("MPE") || is("mpcMPESettings")) return plugin.has_mpe() ? 1 : 0;
  if (is("bypass") || is("offline")) return -1;
  return 0;
}

intptr_t program_name_indexed(const Plugin& plugin, int32_t index, void* ptr) {
  if (index < 0) return 0;
  // A plugin without programs shows a single one called "Default" at index 0, in step with
  // create_effect, which reports at least one program to the host.
  const bool empty = plugin.num_programs() == 0;
  if (empty ? index != 0 : index >= plugin.num_programs()) return 0;
  // A null ptr only asks whether the program exists.
  if (!ptr) return 1;
  copy_text(ptr, empty ? std::string("Default") : plugin.programs()[static_cast<size_t>(index)].name,
            vst2::kMaxProgramNameLen);
  return 1;
}

intptr_t route(vst2::Effect* effect, Plugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr,
               float opt) {
  using namespace vst2;
  switch (opcode) {
    case effClose:
      // The object pointer is cleared before the delete, so a call arriving while the destructor
      // runs finds no plugin and returns 0. After the free neither effect nor plugin may be
      // touched, which is why this case returns at once.
      effect->object = nullptr;
      delete &plugin;
      std::free(effect);
      return 0;
    case effSetProgram:
      plugin.set_program(static_cast<int32_t>(value));
      return 0;
    case effGetProgram:
      return plugin.current_program();
    case effGetProgramName:
      if (ptr) copy_text(ptr, plugin.current_program_name(), kMaxProgramNameLen);
      return 0;
    case effGetParamLabel:
      if (plugin.valid_param(index) && ptr) copy_text(ptr, plugin.param_info(index).unit, kMaxParamStrLen);
      return 0;
    case effGetParamDisplay:
      if (plugin.valid_param(index) && ptr) copy_text(ptr, plugin.parameter_display(index), kMaxParamStrLen);
      return 0;
    case effGetParamName:
      if (plugin.valid_param(index) && ptr) copy_text(ptr, plugin.param_info(index).name, kMaxParamStrLen);
      return 0;
    case effSetSampleRate:
      // The rate arrives in opt, not value. This and effSetBlockSize only record the setting; the
      // plugin is prepared for it at the next resume.
      plugin.set_sample_rate(opt);
      return 0;
    case effSetBlockSize:
      plugin.set_block_size(static_cast<int64_t>(value));
      return 0;
    case effMainsChanged:
      // Only switching on does work; a value of 0 leaves the plugin as it is.
      if (value != 0) plugin.resume();
      return 0;
    case effGetChunk: {
      if (!ptr) return 0;
      // Bound by reference because the host receives a pointer into this vector and reads it after
      // the call returns; a local copy would be destroyed by then.
      const std::vector<uint8_t>& chunk = plugin.get_chunk();
      *static_cast<void**>(ptr) = const_cast<uint8_t*>(chunk.data());
      return static_cast<intptr_t>(chunk.size());
    }
    case effSetChunk:
      // A negative size would turn into a huge size_t in the cast below.
      if (value < 0) return 0;
      return plugin.set_chunk(ptr, static_cast<size_t>(value)) ? 1 : 0;
    case effProcessEvents:
      plugin.process_events(static_cast<const Events*>(ptr));
      return 1;
    case effCanBeAutomated:
      return plugin.valid_param(index) && plugin.param_info(index).automatable ? 1 : 0;
    case effString2Parameter: {
      if (!plugin.valid_param(index) || !ptr) return 0;
      const auto parsed = Plugin::parse_value(plugin.param_info(index), static_cast<const char*>(ptr));
      // Text that can't be parsed leaves the parameter unchanged and reports 0.
      if (!parsed) return 0;
      plugin.set_plain(index, *parsed);
      return 1;
    }
    case effGetProgramNameIndexed:
      return program_name_indexed(plugin, index, ptr);
    case effGetInputProperties:
      return pin_properties(index, plugin.num_inputs, "In", ptr);
    case effGetOutputProperties:
      return pin_properties(index, plugin.num_outputs, "Out", ptr);
    case effGetPlugCategory:
      return plugin.is_instrument ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName:
      if (ptr) copy_text(ptr, plugin.name, kMaxEffectNameLen);
      return 1;
    case effGetVendorString:
      if (ptr) copy_text(ptr, plugin.vendor, kMaxVendorStrLen);
      return 1;
    case effGetProductString:
      if (ptr) copy_text(ptr, plugin.name, kMaxProductStrLen);
      return 1;
    case effGetVendorVersion:
      return plugin.version;
    case effVendorSpecific:
      // The requests answer 32 bits; the host sees them sign-extended.
      if (index == kMpeRequest) return static_cast<intptr_t>(plugin.mpe_request(static_cast<int32_t>(value), ptr));
      if (index == kMpcRequest) return static_cast<intptr_t>(plugin.mpcs_request(static_cast<int32_t>(value), ptr));
      return 0;
    case effCanDo:
      return ptr ? can_do(plugin, static_cast<const char*>(ptr)) : 0;
    case effGetTailSize:
      return plugin.tail_size;
    case effGetParameterProperties:
      if (!plugin.valid_param(index) || !ptr) return 0;
      return parameter_properties(plugin.param_info(index), ptr);
    case effGetVstVersion:
      return 2400;
    case effSetProcessPrecision:
      // Value 0 asks for 32-bit samples, the only format the record has a process function for; a
      // request for 64-bit is refused.
      return value == 0 ? 1 : 0;
    case effGetNumMidiInputChannels:
      return plugin.is_instrument || plugin.midi_in ? 16 : 0;
    case effGetNumMidiOutputChannels:
      return plugin.midi_out ? 16 : 0;
    default:
      return 0;
  }
}

}  // namespace

// Entry point stored in the record for the host. Exceptions stop here and become 0, since they
// must not unwind into the host's code.
intptr_t dispatch(vst2::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  Plugin* plugin = effect ? static_cast<Plugin*>(effect->object) : nullptr;
  if (!plugin) return 0;
  try {
    return route(effect, *plugin, opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

void Plugin::resume() {
  // Preparing is skipped when neither rate nor block size was set since the last time, unless that
  // preparation happened inside the audio callback. The flags change only after prepare returns,
  // so one that throws is tried again at the next resume.
  if (!prepared || prepared_in_callback) {
    prepare(sample_rate, block_size);
    prepared = true;
    prepared_in_callback = false;
  }
  reset();
  clear_midi_queue();
}

bool Plugin::set_sample_rate(double rate) {
  if (!std::isfinite(rate) || rate <= 0.0) return false;
  // A finite positive rate outside the limits is clamped, not refused; only zero, negative or
  // non-finite rates return false and keep the old setting.
  sample_rate = std::min(std::max(rate, kMinSampleRate), kMaxSampleRate);
  prepared = false;
  return true;
}

bool Plugin::set_block_size(int64_t size) {
  if (size < 1) return false;
  // The limit is applied in 64 bits, before narrowing: 4294967360 would otherwise wrap to 64
  // instead of becoming kMaxBlockSize.
  block_size = static_cast<int32_t>(std::min<int64_t>(size, kMaxBlockSize));
  prepared = false;
  return true;
}

}  // namespace mpc
