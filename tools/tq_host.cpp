// tq-host: a small VST 2.x host for the command line. Loads a plugin library, opens
// one effect, applies a program and parameter values, runs a WAV file through
// processReplacing in blocks and writes the output as a 32-bit float WAV.
//
//   tq-host PLUGIN.so IN.wav OUT.wav [--rate HZ] [--block N]
//           [--program N] [--param ID_OR_INDEX=VALUE]... [--no-resume] [--realtime]
//
// --no-resume plays like a host that never sends effMainsChanged(1), so that the
// plugin prepares inside its first processReplacing; --realtime hands the blocks
// over at the pace of the audio rate, as a live host does, instead of at once.
// VALUE is the parameter's value as the plugin shows it (plain: -30 for dB, a
// choice text, On or Off), handed over with effString2Parameter. A plugin that does
// not take text gets VALUE as a normalised 0..1 value through setParameter.
// ID_OR_INDEX is a parameter index, the id from the plugin's 'MPcs' descriptor, or
// the parameter's name. The report on standard output lists the plugin's names,
// counts and parameters, and what the plugin asked of the host.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/vst2.h"
#include "tools/wav_file.h"

namespace {

// 2400 is how the VST 2.x interface spells version 2.4; host_callback answers audioMasterVersion
// with it.
constexpr int32_t kHostVersion = 2400;
// Sent as the index of effVendorSpecific in descriptor_ids, so that the plugin can tell this
// request from another vendor's call.
constexpr int32_t kMpcRequest = vst2::fourcc('M', 'P', 'c', 's');

// What the host side knows and records; the callback reaches it as a global since
// the VST 2.x callback carries no user pointer.
struct HostState {
  // The rate and block size here are starting values; run() replaces both before the plugin is
  // loaded.
  double sample_rate = 48000.0;
  int32_t block_size = 512;
  // Handed to the plugin by address, so its contents change under the plugin's pointer whenever
  // advance_time moves on.
  vst2::TimeInfo time{};
  long automate_calls = 0;
  long update_display_calls = 0;
  long time_requests = 0;
  long other_requests = 0;
};
HostState g_host;

// The plugin may call this as early as its entry function, before LoadedEffect holds an effect, so
// the answers come from g_host alone and the effect argument is left unused.
intptr_t host_callback(vst2::Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case vst2::audioMasterVersion:
      return kHostVersion;
    case vst2::audioMasterAutomate:
      ++g_host.automate_calls;
      return 0;
    case vst2::audioMasterUpdateDisplay:
      ++g_host.update_display_calls;
      return 0;
    case vst2::audioMasterGetTime:
      ++g_host.time_requests;
      // The pointer stays valid after the return because g_host has static storage; a local
      // TimeInfo would not do.
      return reinterpret_cast<intptr_t>(&g_host.time);
    case vst2::audioMasterGetSampleRate:
      // The callback can only return an integer, so a fractional rate loses its fraction here;
      // effSetSampleRate in run() carries the rate as a float.
      return static_cast<intptr_t>(g_host.sample_rate);
    case vst2::audioMasterGetBlockSize:
      return g_host.block_size;
    case vst2::audioMasterGetVendorString:
      // The bound of 64 counts the terminating zero, and a null buffer gets the answer 0 instead
      // of a write.
      if (ptr) std::snprintf(static_cast<char*>(ptr), 64, "%s", "Vellox");
      return ptr ? 1 : 0;
    case vst2::audioMasterGetProductString:
      if (ptr) std::snprintf(static_cast<char*>(ptr), 64, "%s", "tq-host");
      return ptr ? 1 : 0;
    case vst2::audioMasterGetVendorVersion:
      return 1;
    case vst2::audioMasterGetLanguage:
      return 1;  // English
    case vst2::audioMasterCanDo:
      // Both strings are answered with 1, and any other capability, or a null pointer, gets 0.
      if (ptr && (std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ||
                  std::strcmp(static_cast<const char*>(ptr), "supplyIdle") == 0))
        return 1;
      return 0;
    default:
      ++g_host.other_requests;
      return 0;
  }
}

// Moves the transport on by one processed block. The position in quarter notes is seconds times
// tempo / 60: at 48000 Hz and 120 bpm, sample 132000 is 2.75 s, or 5.5 quarters. The bar start
// rounds down to a multiple of four, here 4.0, which holds only for the 4/4 signature that run()
// sets.
void advance_time(int32_t frames) {
  vst2::TimeInfo& t = g_host.time;
  t.samplePos += frames;
  t.ppqPos = t.samplePos / t.sampleRate * t.tempo / 60.0;
  t.barStartPos = std::floor(t.ppqPos / 4.0) * 4.0;
}

// Settings from the command line, already range checked by parse_options where that needs no
// plugin. The program number and parameter keys can only be checked once the effect is open, so
// run() and find_parameter do that.
struct Options {
  std::string plugin, input, output;
  double rate = 0.0;  // 0: the input file's rate
  int32_t block = 512;
  // Negative means that no program was asked for, and the plugin keeps the one it starts with.
  int32_t program = -1;
  // Kept in command line order and applied in that order, so a parameter given twice ends up with
  // the later value.
  std::vector<std::pair<std::string, std::string>> params;
  bool resume = true;
  bool realtime = false;
};

// Exits with status 2, which sets a bad command line apart from the 1 used for failures while
// running. Since it does not return, callers need no error path after it.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "tq-host: %s\nusage: tq-host PLUGIN.so IN.wav OUT.wav [--rate HZ] [--block N] [--program N] "
               "[--param ID_OR_INDEX=VALUE]... [--no-resume] [--realtime]\n"
               "  --no-resume  never send effMainsChanged(1): the plugin prepares in its first block\n"
               "  --realtime   hand the blocks over at the pace of the audio rate\n",
               why);
  std::exit(2);
}

// Accepts text only if strtoll consumes all of it and the number lies within lo to hi, both
// included. On failure out is left as it was. find_parameter relies on the false answer to tell a
// name from an index, so "12" is a number and "12dB" is not.
bool parse_long(const std::string& text, long long lo, long long hi, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not clear it on success, so an old error
  // must be wiped first.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

Options parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and advances i, so the loop does not see it
    // again as an option or a file name. A value such as -30 or --x is therefore taken as it
    // stands.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    long long n = 0;
    if (a == "--rate") {
      const std::string v = value();
      char* end = nullptr;
      o.rate = std::strtod(v.c_str(), &end);
      // An empty value converts to 0 with nothing left over, so it is the lower bound that turns
      // it away.
      if (*end != '\0' || !std::isfinite(o.rate) || o.rate < 1.0 || o.rate > 768000.0) usage("bad --rate");
    } else if (a == "--block") {
      if (!parse_long(value(), 1, 65536, n)) usage("bad --block (1 to 65536)");
      o.block = static_cast<int32_t>(n);
    } else if (a == "--program") {
      if (!parse_long(value(), 0, 0x7FFFFFFF, n)) usage("bad --program");
      o.program = static_cast<int32_t>(n);
    } else if (a == "--param") {
      const std::string v = value();
      const size_t eq = v.find('=');
      // The split is at the first equals sign: "mode=a=b" gives key "mode" and value "a=b". An
      // empty key is refused, while an empty value is passed on for the plugin to judge.
      if (eq == std::string::npos || eq == 0) usage("--param needs ID_OR_INDEX=VALUE");
      o.params.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--no-resume") {
      o.resume = false;
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      usage(("unknown option " + a).c_str());
    } else {
      // Anything not starting with two dashes lands here, including a name with a single dash.
      // Files and options may be mixed, and only the order of the three files counts.
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) usage("need PLUGIN.so IN.wav OUT.wav");
  o.plugin = positional[0];
  o.input = positional[1];
  o.output = positional[2];
  return o;
}

// One opened effect; closes it and unloads the library on the way out.
class LoadedEffect {
 public:
  explicit LoadedEffect(const std::string& path) {
    // A bare file name means the file here, not a search of the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the symbols at load time, so a missing one is reported here rather than in
    // the middle of processing. RTLD_LOCAL keeps the plugin's symbols from being used by libraries
    // loaded later.
    library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("cannot load plugin: ") + dlerror());
    void* entry = dlsym(library_, "VSTPluginMain");
    entry_name_ = "VSTPluginMain";
    if (!entry) {
      // Some plugins export their entry under the older name "main"; the name that worked is kept
      // for the report.
      entry = dlsym(library_, "main");
      entry_name_ = "main";
    }
    if (!entry) throw std::runtime_error("plugin exports neither VSTPluginMain nor main");
    auto main_proc = reinterpret_cast<vst2::EntryProc>(entry);
    effect_ = main_proc(&host_callback);
    if (!effect_) throw std::runtime_error("plugin entry returned no effect");
    // The record is plain memory from the plugin, so the magic is compared before any function
    // pointer in it is called.
    if (effect_->magic != vst2::kEffectMagic) throw std::runtime_error("effect record has a wrong magic");
    if (!effect_->dispatcher) throw std::runtime_error("effect record has no dispatcher");
    dispatch(vst2::effOpen);
    open_ = true;
  }
  // effClose has to come before dlclose, because the dispatcher's code lives in the library being
  // unloaded.
  ~LoadedEffect() {
    if (open_) dispatch(vst2::effClose);
    // Plugins may leave threads or destructors behind; unloading is a courtesy.
    if (library_) dlclose(library_);
  }
  // A copy would send effClose and call dlclose a second time for the same effect.
  LoadedEffect(const LoadedEffect&) = delete;
  LoadedEffect& operator=(const LoadedEffect&) = delete;

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  // Fetches a string through an opcode that fills a buffer. The buffer starts zeroed, so an opcode
  // the plugin ignores gives an empty string, and the last byte is set to zero again so that the
  // conversion stops inside the buffer.
  std::string text(int32_t opcode, int32_t index = 0) {
    char buf[512] = {};
    dispatch(opcode, index, 0, buf);
    buf[sizeof(buf) - 1] = '\0';
    return buf;
  }
  // The record belongs to the plugin; the pointer must not be used after this object is destroyed.
  vst2::Effect* effect() const { return effect_; }
  const char* entry_name() const { return entry_name_; }

 private:
  void* library_ = nullptr;
  vst2::Effect* effect_ = nullptr;
  const char* entry_name_ = "";
  bool open_ = false;
};

// Parameter ids from the plugin's own descriptor, when it has one.
std::vector<std::string> descriptor_ids(LoadedEffect& fx) {
  std::vector<std::string> ids;
  const char* text = nullptr;
  // The plugin stores a pointer to its text in the variable whose address is passed, and returns
  // the length in bytes.
  const intptr_t length = fx.dispatch(vst2::effVendorSpecific, kMpcRequest, 1, &text);
  if (length <= 0 || !text) return ids;
  try {
    // Parses a copy cut to the returned length, so the plugin's text need not end in a zero.
    const auto doc = nlohmann::json::parse(std::string(text, static_cast<size_t>(length)));
    for (const auto& p : doc.at("params")) ids.push_back(p.at("id").get<std::string>());
  } catch (const std::exception&) {
    // Position in this list is taken as the parameter index, so a half-read descriptor is dropped
    // whole. An empty list makes find_parameter fall back on the names.
    ids.clear();
  }
  return ids;
}

// Tries the key as an index, then as a descriptor id, then as a displayed name; the first match
// wins. A key that reads as a number is settled as an index: with 10 parameters, "12" is an error
// and is not looked up as a name.
int32_t find_parameter(LoadedEffect& fx, const std::string& key, const std::vector<std::string>& ids) {
  const int32_t count = fx.effect()->numParams;
  long long n = 0;
  if (parse_long(key, 0, 0x7FFFFFFF, n)) {
    if (n >= count) throw std::runtime_error("parameter index " + key + " out of range");
    return static_cast<int32_t>(n);
  }
  // The second bound ignores descriptor entries beyond the number of parameters the effect
  // reports.
  for (size_t i = 0; i < ids.size() && static_cast<int32_t>(i) < count; ++i) {
    if (ids[i] == key) return static_cast<int32_t>(i);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (fx.text(vst2::effGetParamName, i) == key) return i;
  }
  throw std::runtime_error("no parameter " + key);
}

void set_parameter(LoadedEffect& fx, int32_t index, const std::string& value) {
  // The dispatcher takes a non-const pointer, so the plugin gets a writable, zero-terminated copy.
  std::vector<char> text(value.begin(), value.end());
  text.push_back('\0');
  // An answer of 0 counts as "text not taken" and leads to the normalised path.
  if (fx.dispatch(vst2::effString2Parameter, index, 0, text.data()) == 0) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // Written as a negated range so that NaN is refused as well. The empty test is needed because
    // strtod then stops at the terminating zero and would look successful.
    if (value.empty() || *end != '\0' || !(v >= 0.0 && v <= 1.0))
      throw std::runtime_error("plugin refused value " + value + " for parameter " + std::to_string(index));
    if (!fx.effect()->setParameter) throw std::runtime_error("effect record has no setParameter");
    fx.effect()->setParameter(fx.effect(), index, static_cast<float>(v));
  }
  // Reads the value back from the plugin, so the report shows what took effect and not what was
  // typed.
  std::printf("set: %d %s = %s %s\n", index, fx.text(vst2::effGetParamName, index).c_str(),
              fx.text(vst2::effGetParamDisplay, index).c_str(), fx.text(vst2::effGetParamLabel, index).c_str());
}

// Carries out the whole session: read the input, open and describe the effect, set it up, process
// block by block, write the output and report. Returns 0 if all output samples are finite and 1 if
// not; other failures leave as exceptions for main.
int run(const Options& o) {
  tq::WavAudio input = tq::read_wav_file(o.input);
  // The chosen rate only changes what the plugin is told and what the output header says. The
  // samples are not resampled, so a 44100 Hz file run with --rate 48000 comes out shorter and
  // higher.
  g_host.sample_rate = o.rate > 0.0 ? o.rate : input.sample_rate;
  g_host.block_size = o.block;
  vst2::TimeInfo& t = g_host.time;
  t = vst2::TimeInfo{};
  t.sampleRate = g_host.sample_rate;
  t.tempo = 120.0;
  t.timeSigNumerator = 4;
  t.timeSigDenominator = 4;
  t.flags = vst2::kVstTransportPlaying | vst2::kVstPpqPosValid | vst2::kVstTempoValid | vst2::kVstBarsValid |
            vst2::kVstTimeSigValid;

  // Loaded only after g_host is filled in, since the plugin may ask for the rate, block size or
  // time while it is being opened.
  LoadedEffect fx(o.plugin);
  vst2::Effect* e = fx.effect();
  std::printf("entry: %s\n", fx.entry_name());
  std::printf("effect: %s\n", fx.text(vst2::effGetEffectName).c_str());
  std::printf("vendor: %s\n", fx.text(vst2::effGetVendorString).c_str());
  std::printf("product: %s\n", fx.text(vst2::effGetProductString).c_str());
  std::printf("unique id: 0x%08X\n", static_cast<unsigned>(e->uniqueID));
  std::printf("version: %d\n", e->version);
  std::printf("flags: 0x%X\n", static_cast<unsigned>(e->flags));
  std::printf("inputs: %d\noutputs: %d\nparameters: %d\nprograms: %d\n", e->numInputs, e->numOutputs, e->numParams,
              e->numPrograms);
  std::printf("vst version: %ld\n", static_cast<long>(fx.dispatch(vst2::effGetVstVersion)));
  if (!e->processReplacing) throw std::runtime_error("effect cannot process replacing");
  // Zero inputs are allowed, as for an instrument, but there must be an output to write. The
  // limits also bound the buffers allocated below.
  if (e->numInputs < 0 || e->numOutputs < 1 || e->numInputs > 64 || e->numOutputs > 64)
    throw std::runtime_error("effect reports unusable channel counts");

  fx.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(g_host.sample_rate));
  fx.dispatch(vst2::effSetBlockSize, 0, o.block);
  // The program goes first because selecting one replaces the parameter values; the --param
  // settings then change single values on top of it.
  if (o.program >= 0) {
    if (o.program >= e->numPrograms) throw std::runtime_error("program " + std::to_string(o.program) + " out of range");
    fx.dispatch(vst2::effSetProgram, 0, o.program);
  }
  std::printf("program: %ld %s\n", static_cast<long>(fx.dispatch(vst2::effGetProgram)),
              fx.text(vst2::effGetProgramName).c_str());
  if (!o.params.empty()) {
    const std::vector<std::string> ids = descriptor_ids(fx);
    for (const auto& [key, value] : o.params) set_parameter(fx, find_parameter(fx, key, ids), value);
  }
  // Lists the parameters after all changes, so this is the state the audio is processed with.
  for (int32_t i = 0; i < e->numParams; ++i) {
    std::printf("param %d: %s = %s %s\n", i, fx.text(vst2::effGetParamName, i).c_str(),
                fx.text(vst2::effGetParamDisplay, i).c_str(), fx.text(vst2::effGetParamLabel, i).c_str());
  }

  const int32_t ins = e->numInputs;
  const int32_t outs = e->numOutputs;
  const size_t block = static_cast<size_t>(o.block);
  std::vector<std::vector<float>> in_buf(static_cast<size_t>(ins), std::vector<float>(block));
  std::vector<std::vector<float>> out_buf(static_cast<size_t>(outs), std::vector<float>(block));
  std::vector<float*> in_ptr, out_ptr;
  for (auto& b : in_buf) in_ptr.push_back(b.data());
  for (auto& b : out_buf) out_ptr.push_back(b.data());
  // An effect without inputs still gets a pointer to a real, one-entry array instead of whatever
  // data() gives for an empty vector.
  if (in_ptr.empty()) in_ptr.push_back(nullptr);

  tq::WavAudio output;
  output.sample_rate = g_host.sample_rate;
  const size_t frames = input.frames();
  output.channels.assign(static_cast<size_t>(outs), std::vector<float>(frames));

  // Rate, block size, program and parameters are all set by now, so a plugin that prepares on this
  // call sees its final settings.
  if (o.resume) fx.dispatch(vst2::effMainsChanged, 0, 1);
  fx.dispatch(vst2::effStartProcess);
  size_t blocks = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos < frames; pos += block) {
    // The last block may be short: 1200 frames in blocks of 512 run as 512, 512 and 176.
    const size_t n = std::min(block, frames - pos);
    if (o.realtime) {
      // Each deadline is counted from the common start, not from the previous block, so small
      // delays do not add up. With 512 frames at 48000 Hz the second block is due after about 10.7
      // ms.
      std::this_thread::sleep_until(start +
                                    std::chrono::duration<double>(static_cast<double>(pos) / g_host.sample_rate));
    }
    // A mono file feeds every input; extra file channels are dropped.
    for (int32_t c = 0; c < ins && !input.channels.empty(); ++c) {
      // The remainder repeats the file's channels over the inputs: a stereo file on four inputs
      // gives 0, 1, 0, 1.
      const auto& src = input.channels[static_cast<size_t>(c) % input.channels.size()];
      std::copy(src.begin() + static_cast<std::ptrdiff_t>(pos), src.begin() + static_cast<std::ptrdiff_t>(pos + n),
                in_buf[static_cast<size_t>(c)].begin());
    }
    // Without this, a channel the plugin leaves unwritten would repeat the previous block instead
    // of being silent.
    for (auto& b : out_buf) std::fill(b.begin(), b.end(), 0.0f);
    e->processReplacing(e, in_ptr.data(), out_ptr.data(), static_cast<int32_t>(n));
    for (int32_t c = 0; c < outs; ++c) {
      std::copy(out_buf[static_cast<size_t>(c)].begin(),
                out_buf[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(n),
                output.channels[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(pos));
    }
    // Moved only after the call, so that during a block the plugin reads the time of its first
    // frame.
    advance_time(static_cast<int32_t>(n));
    ++blocks;
  }
  fx.dispatch(vst2::effStopProcess);
  // Sent only if the matching effMainsChanged(1) was, which keeps the pair balanced under
  // --no-resume.
  if (o.resume) fx.dispatch(vst2::effMainsChanged, 0, 0);

  double peak = 0.0;
  long non_finite = 0;
  for (const auto& ch : output.channels) {
    for (float v : ch) {
      // NaN and infinity are counted apart, so the peak describes the finite samples alone.
      if (!std::isfinite(v))
        ++non_finite;
      else
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
  }
  // Written even when some samples are not finite, so the output can be examined although the exit
  // status is 1.
  tq::write_wav_file(o.output, output);
  std::printf("processed: %zu frames in %zu blocks at %.0f Hz\n", frames, blocks, g_host.sample_rate);
  std::printf("output peak: %.6f\nnon-finite samples: %ld\n", peak, non_finite);
  std::printf("automate calls: %ld\nupdate display calls: %ld\ntime requests: %ld\n", g_host.automate_calls,
              g_host.update_display_calls, g_host.time_requests);
  std::fflush(stdout);
  return non_finite == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Outside the try block because a bad command line ends the program inside usage() and does not
  // throw.
  const Options options = parse_options(argc, argv);
  try {
    return run(options);
  } catch (const std::exception& ex) {
    // Pushes out the report so far before the error, so the two appear in order when both streams
    // go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "tq-host: %s\n", ex.what());
    return 1;
  }
}
