// load_holder and the loader thread on real files: rates, gains and buffers of a
// holder, refused content, the model key, retry bookkeeping, "Off", a loader that
// cannot be started, and the cabinet reload after a rate change in the callback.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "plugin/content_library.h"
#include "plugin/model_holder.h"
#include "plugin/parameter_table.h"
#include "plugin/vellox_tonequarry.h"
#include "tests/plugin/engine_fixture.h"

namespace {

using mpc::ContentLibrary;
using mpc::HolderKind;
using mpc::load_holder;
using tq::test::LinearDoc;
namespace fs = std::filesystem;

TEST(ModelHolder, RateGainAndBuffers) {
  const std::string dir = tq::test::scratch_dir("holder_docs");
  struct Case {
    LinearDoc doc;
    HolderKind kind;
    bool loads;
    double rate, reset_rate;
    float gain;
  };
  const double host = 44100.0;
  const Case cases[] = {
      {LinearDoc{{1.0}}, HolderKind::Amp, true, 48000, 48000, 1.0f},
      {LinearDoc{{1.0}, 96000.0, -12.0}, HolderKind::Amp, true, 96000, 96000, 0.50118723f},
      {LinearDoc{{1.0}, 48000.0, -18.0}, HolderKind::Amp, true, 48000, 48000, 1.0f},
      {LinearDoc{{1.0}, 192000.0, -1000.0}, HolderKind::Amp, true, 192000, 192000, 1.0f},  // 1e49 is no float
      {LinearDoc{{1.0}, 48000.0, -1e39}, HolderKind::Amp, true, 48000, 48000, 1.0f},
      {LinearDoc{{1.0}, 192001.0}, HolderKind::Amp, false, 0, 0, 0},
      {LinearDoc{{1.0}, 384000.0}, HolderKind::Amp, false, 0, 0, 0},
      // Below 8 kHz the resamplers' steps outgrow any host block.
      {LinearDoc{{1.0}, 8000.0}, HolderKind::Amp, true, 8000, 8000, 1.0f},
      {LinearDoc{{1.0}, 7999.0}, HolderKind::Amp, false, 0, 0, 0},
      {LinearDoc{{1.0}, 1.0}, HolderKind::Amp, false, 0, 0, 0},
      {LinearDoc{{1.0}, 0.01}, HolderKind::Amp, false, 0, 0, 0},
      {LinearDoc{{1.0}, 1e-5}, HolderKind::Amp, false, 0, 0, 0},
      // A cabinet runs at the host rate whatever it was made for.
      {LinearDoc{{1.0}, 384000.0}, HolderKind::Cabinet, true, 384000, host, 1.0f},
      {LinearDoc{{1.0}, 1.0}, HolderKind::Cabinet, true, 1, host, 1.0f},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string path = dir + "/m" + std::to_string(k++) + ".nam";
    tq::test::write_linear(path, c.doc);
    auto h = load_holder(path, 100, 1, 7, host, c.kind);
    ASSERT_EQ(h != nullptr, c.loads) << path;
    if (!h) continue;
    EXPECT_EQ(h->sample_rate, c.rate) << path;
    EXPECT_EQ(h->reset_rate, c.reset_rate) << path;
    EXPECT_FLOAT_EQ(h->gain, c.gain) << path;
    EXPECT_EQ(h->id, 7);
    EXPECT_EQ(h->max_frames, 100);
    EXPECT_EQ(h->model->max_buffer_size(), 100);
  }
  LinearDoc wide{{1.0}, 48000.0};
  wide.in_channels = 2;
  wide.out_channels = 2;
  tq::test::write_linear(dir + "/wide.nam", wide);
  auto h = load_holder(dir + "/wide.nam", 64, 1, 0, host, HolderKind::Amp);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->input_ptrs.size(), 2u);
  ASSERT_EQ(h->output_ptrs.size(), 2u);
  for (double* p : h->input_ptrs) EXPECT_NE(p, nullptr);
  for (double* p : h->output_ptrs) EXPECT_NE(p, nullptr);
  EXPECT_EQ(h->inputs[1].size(), 64u);
}

TEST(ModelHolder, BadContentGivesNone) {
  const std::string dir = tq::test::scratch_dir("holder_bad");
  const std::string valid = tq::test::linear_document(LinearDoc{{0.5, 0.25}, 48000.0}).dump();
  tq::test::write_text(dir + "/empty.nam", "");
  tq::test::write_text(dir + "/truncated.nam", valid.substr(0, valid.size() / 2));
  tq::test::write_text(dir + "/malformed.nam", "{\"version\": \"0.5.4\", \"architecture\": ");
  tq::test::write_text(dir + "/not_audio.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk");
  tq::test::write_text(dir + "/text.wav", valid);
  for (const char* name : {"empty.nam", "truncated.nam", "malformed.nam", "not_audio.wav", "text.wav", "missing.nam"}) {
    for (HolderKind kind : {HolderKind::Amp, HolderKind::Cabinet}) {
      EXPECT_EQ(load_holder(dir + "/" + name, 64, 1, 1, 48000.0, kind), nullptr) << name;
    }
  }
  EXPECT_EQ(load_holder(dir + "/missing.nam", 0, 1, 1, 48000.0, HolderKind::Amp), nullptr);
}

TEST(ModelHolder, QualityChoosesTheSlimmableSize) {
  const std::string path = tq::test::data_path("slim/container_ca.nam");
  std::vector<double> outputs[2];
  for (int q : {0, 1}) {
    auto h = load_holder(path, 64, q, q, 48000.0, HolderKind::Amp);
    ASSERT_TRUE(h);
    for (int i = 0; i < 64; ++i) h->inputs[0][static_cast<size_t>(i)] = 0.3 * std::sin(0.1 * i);
    h->model->process(h->input_ptrs.data(), h->output_ptrs.data(), 64);
    outputs[q] = h->outputs[0];
  }
  EXPECT_NE(outputs[0], outputs[1]);
}

// Runs small blocks (letting the loader work) until done() or about a minute (an
// emulated target on a busy machine loads slowly); for what must not happen, about
// 0.3 s (twenty loader polls) is enough.
template <typename Done>
bool blocks_until(ContentLibrary& lib, int32_t model, int32_t quality, int32_t cab, Done done, int blocks = 30000) {
  std::vector<float> x(64, 0.1f);
  for (int i = 0; i < blocks; ++i) {
    lib.process_block(x.data(), 64, model, quality, cab, false, nullptr, nullptr);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string three_models(const std::string& name) {
  const std::string dir = tq::test::scratch_dir(name);
  for (const char* m : {"a.nam", "b.nam", "c.nam"})
    tq::test::write_linear(tq::test::models_dir(dir) + "/" + m, LinearDoc{{1.0}});
  tq::test::write_wav(tq::test::irs_dir(dir) + "/x.wav", {0.5f}, 48000);
  tq::test::write_wav(tq::test::irs_dir(dir) + "/y.wav", {0.25f}, 48000);
  return dir;
}

TEST(ModelLoader, PrepareClampsTheModelAndSkipsMissingCabinets) {
  ContentLibrary lib(three_models("loader_prepare"));
  struct Case {
    int32_t model, quality, cab;
    int32_t key, ir;
  };
  for (const Case c : {Case{7, 1, 0, 9, -1}, Case{7, 0, 5, 8, -1}, Case{-3, 1, 2, 1, 2}, Case{1, 0, 1, 4, 1}}) {
    lib.prepare(64, c.model, c.quality, c.cab, 48000.0);
    EXPECT_EQ(lib.current_model_id(), c.key) << c.model << " " << c.quality;
    EXPECT_EQ(lib.current_ir_id(), c.ir) << c.cab;
    EXPECT_TRUE(lib.loader_running());
  }
  lib.stop();
  EXPECT_FALSE(lib.loader_running());
  EXPECT_EQ(lib.current_model_id(), -1);
}

// K: what one host block can become at the fastest model rate accepted, plus the
// resampler's margin, and never less than a host block plus that margin; B at least 8.
TEST(ModelLoader, ModelChunkCoversTheFastestModelRate) {
  ContentLibrary lib(tq::test::scratch_dir("loader_chunk"));
  struct Case {
    int32_t block;
    double rate;
    int32_t b, k;
  };
  for (const Case c : {Case{64, 48000.0, 64, 320}, Case{37, 44100.0, 37, 226}, Case{4, 48000.0, 8, 96},
                       Case{1024, 192000.0, 1024, 1088}, Case{512, 384000.0, 512, 576}}) {
    lib.prepare(c.block, 0, 1, 0, c.rate);
    EXPECT_EQ(lib.block_size(), c.b) << c.block << " at " << c.rate;
    EXPECT_EQ(lib.model_chunk(), c.k) << c.block << " at " << c.rate;
  }
}

TEST(ModelLoader, RequestsReachTheAudioSide) {
  ContentLibrary lib(three_models("loader_requests"));
  lib.prepare(64, 0, 1, 1, 48000.0);
  // Quality alone changes the key by one.
  EXPECT_TRUE(blocks_until(lib, 0, 0, 1, [&] { return lib.current_model_id() == 0; }));
  EXPECT_TRUE(blocks_until(lib, 2, 0, 1, [&] { return lib.current_model_id() == 8; }));
  EXPECT_TRUE(blocks_until(lib, 2, 0, 2, [&] { return lib.current_ir_id() == 2; }));
  // "Off": an empty holder takes the cabinet's place.
  EXPECT_TRUE(blocks_until(lib, 2, 0, 0, [&] { return lib.current_ir_id() == -1 && lib.current_ir_rate() == 0.0; }));
  EXPECT_TRUE(blocks_until(lib, 2, 0, 1, [&] { return lib.current_ir_id() == 1; }));
  // A cabinet index past the list leaves the cabinet in place.
  EXPECT_FALSE(blocks_until(
      lib, 2, 0, 9, [&] { return lib.current_ir_id() != 1; }, 150));
}

// While a loaded model or cabinet waits in its pending slot, a newer request waits
// too: the audio side takes the first one, and the newer one is loaded after it.
TEST(ModelLoader, NewerRequestWaitsForThePendingSlot) {
  ContentLibrary lib(three_models("loader_pending"));
  lib.prepare(64, 0, 1, 0, 48000.0);
  std::vector<float> x(64, 0.1f);
  const auto wait_pending = [&] {
    for (int i = 0; i < 60000 && !(lib.model_pending() && lib.ir_pending()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lib.model_pending() && lib.ir_pending();
  };
  lib.process_block(x.data(), 0, 1, 1, 1, false, nullptr, nullptr);  // requests only: no audio runs
  ASSERT_TRUE(wait_pending());
  lib.process_block(x.data(), 0, 2, 1, 2, false, nullptr, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lib.process_block(x.data(), 64, 2, 1, 2, false, nullptr, nullptr);  // the model fades out and swaps
  EXPECT_EQ(lib.current_model_id(), 5);
  EXPECT_EQ(lib.current_ir_id(), 1);
  EXPECT_TRUE(blocks_until(lib, 2, 1, 2, [&] { return lib.current_model_id() == 9 && lib.current_ir_id() == 2; }));
}

// A file that fails is tried once per request: repairing it on disk changes
// nothing until another model was asked for in between.
TEST(ModelLoader, FailedLoadIsRetriedOnlyAfterTheRequestChanges) {
  const std::string dir = tq::test::scratch_dir("loader_retry");
  tq::test::write_linear(tq::test::models_dir(dir) + "/a.nam", LinearDoc{{1.0}});
  tq::test::write_text(tq::test::models_dir(dir) + "/b.nam", "{ broken");
  ContentLibrary lib(dir);
  lib.prepare(64, 0, 1, 0, 48000.0);
  ASSERT_EQ(lib.current_model_id(), 1);
  EXPECT_FALSE(blocks_until(
      lib, 1, 1, 0, [&] { return lib.current_model_id() != 1; }, 150));
  tq::test::write_linear(tq::test::models_dir(dir) + "/b.nam", LinearDoc{{0.5}});
  EXPECT_FALSE(blocks_until(
      lib, 1, 1, 0, [&] { return lib.current_model_id() != 1; }, 150));
  EXPECT_TRUE(blocks_until(lib, 0, 0, 0, [&] { return lib.current_model_id() == 0; }));
  EXPECT_TRUE(blocks_until(lib, 1, 1, 0, [&] { return lib.current_model_id() == 5; }));
  // Deleted after the scan: the model in use stays.
  fs::remove(tq::test::models_dir(dir) + "/a.nam");
  EXPECT_FALSE(blocks_until(
      lib, 0, 1, 0, [&] { return lib.current_model_id() != 5; }, 150));
}

// The same for a model and a cabinet together, when what is asked for in between
// is what already plays: seeing it current clears the memory of the failure.
TEST(ModelLoader, FailedLoadIsRetriedAfterTheCurrentOneWasAskedFor) {
  const std::string dir = tq::test::scratch_dir("loader_retry_current");
  tq::test::write_linear(tq::test::models_dir(dir) + "/a.nam", LinearDoc{{1.0}});
  tq::test::write_text(tq::test::models_dir(dir) + "/b.nam", "{ broken");
  tq::test::write_wav(tq::test::irs_dir(dir) + "/x.wav", {0.5f}, 48000);
  tq::test::write_text(tq::test::irs_dir(dir) + "/y.wav", "not a wav file");
  ContentLibrary lib(dir);
  lib.prepare(64, 0, 1, 1, 48000.0);
  const auto changed = [&] { return lib.current_model_id() != 1 || lib.current_ir_id() != 1; };
  EXPECT_FALSE(blocks_until(lib, 1, 1, 2, changed, 150));
  tq::test::write_linear(tq::test::models_dir(dir) + "/b.nam", LinearDoc{{0.5}});
  tq::test::write_wav(tq::test::irs_dir(dir) + "/y.wav", {0.25f}, 48000);
  EXPECT_FALSE(blocks_until(lib, 1, 1, 2, changed, 150));
  EXPECT_FALSE(blocks_until(lib, 0, 1, 1, changed, 150));
  EXPECT_TRUE(blocks_until(lib, 1, 1, 2, [&] { return lib.current_model_id() == 5 && lib.current_ir_id() == 2; }));
}

// A host that changes rate inside the audio callback: the holders stay, the
// resamplers follow the new rate, and the loader reloads the cabinet for it.
TEST(ModelLoader, RateChangeInTheCallbackReloadsTheCabinet) {
  ContentLibrary lib(three_models("loader_rerate"));
  lib.prepare(256, 0, 1, 1, 48000.0);
  ASSERT_EQ(lib.current_ir_rate(), 48000.0);
  lib.prepare_in_callback(512, 0, 1, 1, 96000.0);
  EXPECT_EQ(lib.current_model_id(), 1);
  EXPECT_EQ(lib.sample_rate(), 96000.0);
  EXPECT_EQ(lib.block_size(), 256);  // what the buffers hold
  EXPECT_TRUE(blocks_until(lib, 0, 1, 1, [&] { return lib.current_ir_rate() == 96000.0; }));
  EXPECT_EQ(lib.current_ir_id(), 1);
  // K was sized for 48 kHz: at 22.05 kHz a 256-frame span could need more at the
  // fastest model rate, so spans get shorter.
  lib.prepare_in_callback(256, 0, 1, 1, 22050.0);
  EXPECT_LT(lib.block_size(), 256);
  EXPECT_LE(std::ceil(lib.block_size() * mpc::kMaxModelRate / 22050.0) + 64, lib.model_chunk());
}

// Content that never loads: the plugin keeps playing and the host sees no exception.
TEST(ModelLoader, PluginKeepsPlayingThroughBadContent) {
  const std::string dir = tq::test::scratch_dir("loader_bad_plugin");
  const std::string models = tq::test::models_dir(dir);
  tq::test::write_text(models + "/a_empty.nam", "");
  tq::test::write_linear(models + "/b_good.nam", LinearDoc{{1.0}});
  tq::test::write_text(models + "/c_malformed.nam", "[1, 2");
  tq::test::write_linear(models + "/d_fast.nam", LinearDoc{{1.0}, 384000.0});
  tq::test::write_linear(models + "/e_gone.nam", LinearDoc{{1.0}});
  tq::test::write_text(tq::test::irs_dir(dir) + "/not_audio.wav", "not a wav file");
  mpc::VelloxTonequarry p(dir);
  fs::remove(models + "/e_gone.nam");
  p.set_plain(mpc::kParamModel, 1.0f);
  p.set_plain(mpc::kParamCab, 1.0f);
  p.sample_rate = 48000.0;
  p.block_size = 64;
  EXPECT_NO_THROW(p.resume());
  std::vector<float> l(64), r(64), ol(64), orr(64);
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
  for (int32_t model : {0, 2, 3, 4, 1}) {
    p.set_plain(mpc::kParamModel, static_cast<float>(model));
    for (int b = 0; b < 20; ++b) {
      for (int i = 0; i < 64; ++i)
        l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.3f * std::sin(0.2f * (b * 64 + i));
      EXPECT_NO_THROW(p.audio_callback(ins, outs, 64));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(p.content().current_model_id() / 4, 1) << model;  // b_good stays
    float peak = 0.0f;
    for (float v : ol) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f) << model;
  }
}

#if !defined(TQ_ASAN) && !defined(TQ_TSAN) && !defined(TQ_RTSAN)
size_t mapped_bytes() {
  std::ifstream in("/proc/self/statm");
  size_t pages = 0;
  in >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// With no address space left for a thread stack, prepare still returns with the
// model and cabinet loaded and runs them; the next prepare starts the loader. The
// test runs in a child process without glibc's stack cache, so that a joined
// thread's stack is not simply reused.
TEST(ModelLoader, LoaderThatCannotStartIsTriedAgainAtTheNextPrepare) {
  if (!std::getenv("TQ_NO_STACK_CACHE")) {
    if (tq::test::emulated()) GTEST_SKIP() << "address-space limits do not apply under qemu";
    const std::string cmd = "GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0 TQ_NO_STACK_CACHE=1 " +
                            tq::test::tool_command("tests/test_plugin_model_loader_test") +
                            " --gtest_filter=ModelLoader.LoaderThatCannotStartIsTriedAgainAtTheNextPrepare"
                            " > " +
                            tq::test::scratch_dir("loader_no_thread_log") + "/log.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return;
  }
  ContentLibrary lib(three_models("loader_no_thread"));
  lib.prepare(64, 1, 1, 1, 48000.0);  // warms up every allocation prepare makes
  lib.stop();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = mapped_bytes() + (2u << 20);  // less than one thread stack
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  EXPECT_NO_THROW(lib.prepare(64, 1, 1, 1, 48000.0));
  const bool running = lib.loader_running();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_FALSE(running);
  EXPECT_EQ(lib.current_model_id(), 5);
  EXPECT_EQ(lib.current_ir_id(), 1);
  std::vector<float> x(64, 0.0f);
  x[0] = 1.0f;
  lib.process_block(x.data(), 64, 1, 1, 1, false, nullptr, nullptr);
  EXPECT_FLOAT_EQ(x[8], 0.5f);  // through the cabinet
  lib.prepare(64, 1, 1, 1, 48000.0);
  EXPECT_TRUE(lib.loader_running());
}
#endif

}  // namespace
