// The built tonequarry.so under hosts that skip the usual order: a scan that only
// opens, sets rate and block and closes; a host that never resumes or resumes only
// after audio started; a rate change while audio runs. A real plugin folder holds a
// Linear model of gain 0.5 and a one-tap cabinet of 0.5. Blocks are paced at the
// audio rate, as a live host hands them over, and every callback runs in a realtime
// scope: whatever arrives is built by the plugin's own threads.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "plugin/parameter_table.h"
#include "plugin/vst2.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/plugin/plugin_library.h"
#include "tests/support/realtime_scope.h"
#include "tests/support/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using tq::test::LinearDoc;

constexpr int32_t kBlock = 64;
constexpr double kRate = 48000.0;
// Paced audio a test waits at most for what must arrive (an emulated target on a
// busy machine loads slowly).
constexpr double kPatienceSeconds = 20.0;

intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kSkin = "{\"replacementStrings\": {\"Parameter 8\": {\"value\": [\"Old\"]}}, \"tabs\": []}\n";

// The model halves, the cabinet halves again: 0.125 out of a 0.5 sine with both.
std::string content_folder(const std::string& name, bool model = true) {
  const std::string dir = tq::test::scratch_dir(name);
  if (model) tq::test::write_linear(tq::test::models_dir(dir) + "/Half.nam", LinearDoc{{0.5}, kRate});
  tq::test::write_wav(tq::test::irs_dir(dir) + "/Half Cab.wav", {0.5f}, 48000);
  tq::test::write_text(dir + "/Plugin Skins/TUI.json", kSkin);
  return dir;
}

// One effect of the library, opened with folder as its plugin folder, and the
// blocks a host hands it.
class Host {
 public:
  explicit Host(const std::string& folder) : in_(2, std::vector<float>(kBlock)), out_(in_) {
    setenv("MPC_PLUGIN_FOLDER", folder.c_str(), 1);
    e_ = lib_.open(&host);
    unsetenv("MPC_PLUGIN_FOLDER");
  }
  ~Host() {
    if (e_) call(vst2::effClose);
  }
  bool ok() const { return e_ != nullptr; }
  intptr_t call(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return e_->dispatcher(e_, op, index, value, ptr, opt);
  }
  void set(int32_t param, const char* text) {
    std::string t(text);
    EXPECT_EQ(call(vst2::effString2Parameter, param, 0, t.data()), 1) << param << " " << text;
  }
  // The delay alone on, its echo one dotted eighth (at 120 bpm: 0.375 s) after
  // the sound and without any of the sound itself.
  void echo_only() {
    set(mpc::kParamDlOn, "On");
    set(mpc::kParamDlTime, "1/8D");
    set(mpc::kParamDlFb, "0");
    set(mpc::kParamDlMix, "10");
  }
  void rate(double hz) { call(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(hz)); }
  // Rate and block set and resumed, with the delay alone on.
  void resume_echo_only(double hz) {
    rate(hz);
    call(vst2::effSetBlockSize, 0, kBlock);
    call(vst2::effMainsChanged, 0, 1);
    echo_only();
  }
  // From now on blocks are handed over no faster than the audio rate.
  void start_pacing(double hz) {
    pace_rate_ = hz;
    pace_start_ = Clock::now();
    paced_frames_ = 0;
  }
  void stop_pacing() { pace_rate_ = 0.0; }

  // One block of x (both channels); answers the output peak and appends the left
  // output to the recording.
  float block(const float* x) {
    if (pace_rate_ > 0.0) {
      std::this_thread::sleep_until(
          pace_start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(paced_frames_) / pace_rate_)));
      paced_frames_ += kBlock;
    }
    for (auto& ch : in_) std::copy(x, x + kBlock, ch.begin());
    float* ins[2] = {in_[0].data(), in_[1].data()};
    float* outs[2] = {out_[0].data(), out_[1].data()};
    {
      tq::test::RealtimeScope scope;
      e_->processReplacing(e_, ins, outs, kBlock);
      heap_ += scope.heap_operations();
    }
    float peak = 0.0f;
    for (const auto& ch : out_) {
      for (float v : ch) {
        finite_ = finite_ && std::isfinite(v);
        peak = std::max(peak, std::fabs(v));
      }
    }
    recording.insert(recording.end(), out_[0].begin(), out_[0].end());
    return peak;
  }
  void silence(int blocks) {
    const std::vector<float> zero(kBlock, 0.0f);
    for (int b = 0; b < blocks; ++b) block(zero.data());
  }
  // Samples from an impulse of 0.5 to the loudest output after it (the echo).
  long echo_delay() {
    silence(19000 / kBlock);  // what is still in the delay lines plays out
    std::vector<float> x(kBlock, 0.0f);
    x[0] = 0.5f;
    const size_t at = recording.size();
    block(x.data());
    silence(19000 / kBlock);
    size_t loudest = at + 1000;
    for (size_t i = loudest; i < recording.size(); ++i) {
      if (std::fabs(recording[i]) > std::fabs(recording[loudest])) loudest = i;
    }
    return static_cast<long>(loudest - at);
  }

  long heap_operations() const { return heap_; }
  bool finite() const { return finite_; }
  std::vector<float> recording;

 private:
  tq::test::PluginLibrary lib_;
  vst2::Effect* e_ = nullptr;
  std::vector<std::vector<float>> in_, out_;
  long heap_ = 0;
  bool finite_ = true;
  double pace_rate_ = 0.0;
  Clock::time_point pace_start_;
  long paced_frames_ = 0;
};

// A 1 kHz sine of 0.5 at 48 kHz, one block at a time.
struct Sine {
  std::vector<float> x = std::vector<float>(kBlock);
  long n = 0;
  const float* next() {
    for (auto& v : x) v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n++) / kRate));
    return x.data();
  }
};

void expect_clean(const Host& h, const char* what) {
  EXPECT_TRUE(h.finite()) << what;
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(h.heap_operations(), 0) << what << ": the audio thread allocated or freed";
  }
}

// Runs first: the process-wide skin update must still be unclaimed.
TEST(HostLifecycle, ScanOpensNoContentFileAndFirstAudioArmsTheLoader) {
  const std::string folder = content_folder("lifecycle_scan");
  const int fd = inotify_init1(IN_NONBLOCK);
  if (fd < 0) GTEST_SKIP() << "no inotify here to see which files are opened";
  for (const std::string& dir : {tq::test::models_dir(folder), tq::test::irs_dir(folder), folder + "/Plugin Skins"})
    ASSERT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_MODIFY | IN_MOVED_TO | IN_CREATE), 0) << dir;
  // The files a watched folder saw opened or written (listing a folder is not one).
  const auto touched = [fd] {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        if (ev->len > 0 && !(ev->mask & IN_ISDIR)) names.emplace_back(ev->name);
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return names;
  };
  {
    Host scan(folder);
    ASSERT_TRUE(scan.ok());
    scan.rate(kRate);
    scan.call(vst2::effSetBlockSize, 0, kBlock);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // twenty loader polls
  }
  EXPECT_EQ(touched(), std::vector<std::string>{});
  EXPECT_EQ(read_text(folder + "/Plugin Skins/TUI.json"), kSkin);

  // The same without resume, but with audio: the loader starts its work.
  Host live(folder);
  live.rate(kRate);
  live.call(vst2::effSetBlockSize, 0, kBlock);
  live.silence(1);
  std::vector<std::string> files;
  const auto seen = [&files](const char* name) { return std::find(files.begin(), files.end(), name) != files.end(); };
  // The skin file comes first, then the model, then the cabinet.
  for (int i = 0; i < kPatienceSeconds * 1000 && !(seen("Half.nam") && seen("Half Cab.wav")); ++i) {
    for (std::string& f : touched()) files.push_back(std::move(f));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(seen("Half.nam"));
  EXPECT_TRUE(seen("Half Cab.wav"));
  EXPECT_NE(read_text(folder + "/Plugin Skins/TUI.json"), kSkin) << "once armed, the loader patches the skin file";
  close(fd);
}

// Whether the host resumes before audio, never, or 0.1 s into it: the model and
// cabinet come (0.125 out of 0.5; the gated signal alone would be 0.5), and the
// post chain runs at the host's rate (the echo 18,000 samples and the engine's 8
// after the sound).
TEST(HostLifecycle, ModelCabinetAndEffectsArriveWhetherOrNotTheHostResumes) {
  struct Case {
    const char* what;
    int resume_block;  // -1: never
  } cases[] = {{"resume first", 0}, {"never resumes", -1}, {"resumes after 0.1 s", 75}};
  for (const Case& c : cases) {
    Host h(content_folder("lifecycle_resume"));
    ASSERT_TRUE(h.ok());
    h.rate(kRate);
    h.call(vst2::effSetBlockSize, 0, kBlock);
    Sine sine;
    h.start_pacing(kRate);
    // The first block of a run at 0.125 (within the DC blocker's start) that
    // lasts 0.2 s past the arrival and the resume.
    long arrived = -1;
    bool steady = false;
    float loudest = 0.0f;
    const long limit = static_cast<long>(kPatienceSeconds * kRate / kBlock);
    for (long b = 0; b < limit && !steady; ++b) {
      if (b == c.resume_block) h.call(vst2::effMainsChanged, 0, 1);
      const float peak = h.block(sine.next());
      loudest = std::max(loudest, peak);
      if (std::fabs(peak - 0.125f) > 0.005f)
        arrived = -1;
      else if (arrived < 0)
        arrived = b;
      steady = arrived >= 0 && b >= arrived + 150 && b >= c.resume_block + 150;
    }
    ASSERT_TRUE(steady) << c.what << ": model and cabinet never arrived";
    EXPECT_LE(loudest, 0.52f) << c.what << ": no more than the gated signal before";
    std::printf("%s: model and cabinet running after %.1f ms of audio\n", c.what,
                1000.0 * static_cast<double>(arrived * kBlock) / kRate);
    h.stop_pacing();
    h.echo_only();
    EXPECT_EQ(h.echo_delay(), 18008) << c.what;
    expect_clean(h, c.what);
  }
}

// Resumed at 44.1 kHz, then 48 kHz while audio runs: the post chain's lines for the
// new rate come from the loader and are taken at a block start; meanwhile the old
// chain plays on. A steady tone that starts with the change comes out of the new
// chain 18,000 samples after the block that took it. No amp model, so that the
// 44.1 kHz echo has no resampler in its way.
TEST(HostLifecycle, RateChangeWhileRunningBringsThePostChainForTheNewRate) {
  Host h(content_folder("lifecycle_rate", false));
  ASSERT_TRUE(h.ok());
  h.resume_echo_only(44100.0);
  h.silence(70);
  EXPECT_EQ(h.echo_delay(), 16545) << "44.1 kHz: 16,537.5 samples and the engine's 8";

  h.rate(kRate);
  const size_t change = h.recording.size();
  std::vector<float> tone(kBlock);
  long n = 0;
  h.start_pacing(kRate);
  const long limit = static_cast<long>(kPatienceSeconds * kRate / kBlock);
  long onset = -1;
  size_t seen = change;
  for (long b = 0; b < limit && onset < 0; ++b) {
    for (auto& v : tone) v = static_cast<float>(0.1 * std::cos(2.0 * M_PI * 1000.0 * static_cast<double>(n++) / kRate));
    h.block(tone.data());
    for (; seen < h.recording.size() && onset < 0; ++seen) {
      if (std::fabs(h.recording[seen]) > 0.01f) onset = static_cast<long>(seen - change);
    }
  }
  // Paced throughout: on a loaded machine (or under a sanitizer) the loader then
  // still has the old echo's 0.34 s of real time to hand the chain over.
  h.stop_pacing();
  ASSERT_GE(onset, 18000) << "the old chain's echo (16,537 samples) came first";
  std::printf("post chain for 48 kHz taken %.1f ms after the rate change\n",
              1000.0 * static_cast<double>(onset - 18000) / kRate);
  EXPECT_EQ(h.echo_delay(), 18008);
  expect_clean(h, "rate change");
}

// Back to 44.1 kHz before a single block ran at 48 kHz after the loader built
// the chain for it: that chain is not taken, and the echo stays where 44.1 kHz
// puts it (a 48 kHz chain run at 44.1 kHz would echo 18,008 samples later).
TEST(HostLifecycle, RateChangeUndoneBeforeTheHandOverKeepsTheChain) {
  Host h(content_folder("lifecycle_rate_back", false));
  ASSERT_TRUE(h.ok());
  h.resume_echo_only(44100.0);
  h.rate(kRate);
  h.silence(1);                                                 // asks the loader for a 48 kHz chain
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // built, waiting for a block
  h.rate(44100.0);
  for (int i = 0; i < 20; ++i) {
    h.silence(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  EXPECT_EQ(h.echo_delay(), 16545);
  expect_clean(h, "rate change undone");
}

// The chain for the new rate takes over the make-up gain the old one reached: a
// tone through a delay at half mix (make-up 4 dB, its echo a second away) comes
// out of the chain taken at 48 kHz, bit for bit, as from a plugin resumed at
// 48 kHz that went through the same prepare inside the callback. No cabinet:
// its reload at the new rate is swapped in a block later.
TEST(HostLifecycle, HandOverKeepsTheMakeUpGain) {
  const auto run = [](double resumed_at) {
    Host h(content_folder("lifecycle_makeup", false));
    h.rate(resumed_at);
    h.call(vst2::effSetBlockSize, 0, kBlock);
    h.set(mpc::kParamCab, "Off");
    h.call(vst2::effMainsChanged, 0, 1);
    h.set(mpc::kParamDlOn, "On");
    h.set(mpc::kParamDlTime, "1/2");
    h.set(mpc::kParamDlFb, "0");
    h.set(mpc::kParamDlMix, "5");
    h.silence(70);
    h.rate(kRate);
    h.silence(1);  // a prepare inside the callback
    // The chain for 48 kHz is built: the loader takes some 20 ms, but far longer
    // on a loaded machine under a sanitizer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    h.recording.clear();
    Sine sine;
    for (int b = 0; b < 20; ++b) h.block(sine.next());
    expect_clean(h, "make-up gain");
    return h.recording;
  };
  const std::vector<float> handed_over = run(44100.0);
  const std::vector<float> all_along = run(kRate);
  ASSERT_EQ(handed_over.size(), all_along.size());
  for (size_t i = 0; i < all_along.size(); ++i) ASSERT_EQ(handed_over[i], all_along[i]) << "frame " << i;
}

}  // namespace
