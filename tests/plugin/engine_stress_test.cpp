// The whole plugin under a host that misbehaves: for several seconds the audio
// thread runs blocks of random sizes and changes rate and block size without
// suspending (so the plugin prepares inside the callback), while a host thread
// picks models, qualities, cabinets and normalisation at random and the loader
// loads content that takes from nothing to tens of milliseconds, or fails. The
// audio thread must neither allocate nor free (heap counter; RealtimeSanitizer in
// its build), ThreadSanitizer must see no race and LeakSanitizer no lost holder.
// Thread CPU time of the swap blocks and callback prepares is printed beside the
// steady blocks' median.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "plugin/parameter_table.h"
#include "plugin/vellox_tonequarry.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/plugin/host_fixture.h"
#include "tests/support/realtime_scope.h"

namespace {

using tq::test::LinearDoc;
namespace fs = std::filesystem;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Models of every kind the engine meets, some slow to load, some refused.
std::string stress_folder() {
  const std::string dir = tq::test::scratch_dir("engine_stress");
  const std::string models = tq::test::models_dir(dir);
  const std::string irs = tq::test::irs_dir(dir);
  fs::create_directories(models);
  fs::create_directories(irs);
  for (const char* f : {"a2/a2_ch3.nam", "docs/lstm.nam", "docs/convnet_bn.nam", "slim/container_ca.nam",
                        "slim/slim_wavenet_a.nam", "engine/amp_lowpass.nam"}) {
    fs::copy_file(tq::test::data_path(f), models + "/" + fs::path(f).filename().string());
  }
  tq::test::write_linear(models + "/linear_44k.nam", LinearDoc{{0.9, 0.1}, 44100.0, -14.0});
  tq::test::write_linear(models + "/linear_96k.nam", LinearDoc{{0.5, 0.3}, 96000.0});
  tq::test::write_linear(models + "/linear_192k.nam", LinearDoc{{1.0}, 192000.0, -1e39});
  LinearDoc wide{{1.0, -0.2}, 48000.0};
  wide.in_channels = 2;
  wide.out_channels = 2;
  tq::test::write_linear(models + "/linear_wide.nam", wide);
  // About 20 ms of parsing (in a release build) for a trivial model.
  nlohmann::json slow = tq::test::linear_document(LinearDoc{{0.7}, 48000.0});
  slow["metadata"] = {{"padding", std::vector<double>(100000, 0.25)}};
  tq::test::write_text(models + "/slow.nam", slow.dump());
  tq::test::write_linear(models + "/too_fast.nam", LinearDoc{{1.0}, 384000.0});
  tq::test::write_text(models + "/truncated.nam", slow.dump().substr(0, 5000));
  tq::test::write_text(models + "/empty.nam", "");
  tq::test::write_linear(models + "/zz_deleted.nam", LinearDoc{{1.0}});
  for (const char* f : {"ir/ir_long_float.wav", "ir/ir_stereo_sox.wav", "ir/ir_short_pcm16.wav", "ir/lowpass.wav"}) {
    fs::copy_file(tq::test::data_path(f), irs + "/" + fs::path(f).filename().string());
  }
  tq::test::write_text(irs + "/not_audio.wav", "RIFF....WAVEfmt nothing here");
  return dir;
}

TEST(EngineStress, RandomRequestsRatesAndBlocksKeepTheAudioThreadClean) {
  const std::string dir = stress_folder();
  mpc::VelloxTonequarry p(dir);
  fs::remove(tq::test::models_dir(dir) + "/zz_deleted.nam");  // listed, then gone
  const int32_t models = static_cast<int32_t>(p.content().models.size());
  const int32_t cabs = static_cast<int32_t>(p.content().irs.size()) + 1;
  p.sample_rate = 48000.0;
  p.block_size = 256;
  p.set_plain(mpc::kParamGate, -80.0f);
  p.resume();

  const double seconds = std::getenv("TQ_STRESS_SECONDS") ? std::atof(std::getenv("TQ_STRESS_SECONDS")) : 4.0;
  std::atomic<bool> done{false};
  std::thread host([&] {
    std::mt19937 rng(11);
    while (!done.load()) {
      switch (rng() % 4) {
        case 0:
          p.set_plain(mpc::kParamModel, static_cast<float>(rng() % static_cast<unsigned>(models)));
          break;
        case 1:
          p.set_plain(mpc::kParamQuality, static_cast<float>(rng() % 2));
          break;
        case 2:
          p.set_plain(mpc::kParamCab, static_cast<float>(rng() % static_cast<unsigned>(cabs)));
          break;
        default:
          p.set_plain(mpc::kParamNorm, static_cast<float>(rng() % 2));
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 40));
    }
  });

  constexpr int32_t kLongest = 1024;
  std::vector<float> l(kLongest), r(kLongest), ol(kLongest), orr(kLongest);
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
  const int32_t sizes[] = {16, 37, 64, 128, 256, 512, 1000, kLongest};
  const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
  std::vector<double> steady, swaps, prepares;
  steady.reserve(2000000);
  swaps.reserve(100000);
  prepares.reserve(100000);
  std::mt19937 rng(5);
  long blocks = 0;
  bool finite = true;
  double phase = 0.0;
  long heap = 0;
  {
    tq::test::RealtimeScope scope;
    // A loaded machine (emulated targets, parallel builds) may need longer than the
    // set time to see enough swaps and prepares; the hard limit keeps it bounded.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const auto hard_end = start + std::chrono::duration<double>(std::max(60.0, seconds));
    for (auto now = start; now < end || ((swaps.size() <= 5 || prepares.size() <= 5) && now < hard_end);
         now = std::chrono::steady_clock::now()) {
      // Now and then the host changes rate or block size without suspending.
      if (rng() % 200 == 0) p.set_sample_rate(rates[rng() % 6]);
      if (rng() % 200 == 0) p.set_block_size(sizes[rng() % 8]);
      const int32_t n = sizes[rng() % 8];
      for (int32_t i = 0; i < n; ++i) {
        l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(phase));
        phase += 0.05;
      }
      const bool preparing = !p.prepared;
      const double t0 = thread_cpu_us();
      p.audio_callback(ins, outs, n);
      const double t = thread_cpu_us() - t0;
      if (preparing)
        prepares.push_back(t);
      else if (p.content().fade_state() == 2)
        swaps.push_back(t);
      else
        steady.push_back(t);
      for (int32_t i = 0; i < n; ++i)
        finite = finite && std::isfinite(ol[static_cast<size_t>(i)]) &&
                 ol[static_cast<size_t>(i)] == orr[static_cast<size_t>(i)];
      ++blocks;
    }
    heap = scope.heap_operations();
  }
  done.store(true);
  host.join();

  EXPECT_TRUE(finite);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap, 0);
  }
  EXPECT_GT(swaps.size(), 5u) << "the loader swapped too few models in to stress anything";
  EXPECT_GT(prepares.size(), 5u);
  std::sort(steady.begin(), steady.end());
  const double median = steady.empty() ? 0.0 : steady[steady.size() / 2];
  const double worst_swap = swaps.empty() ? 0.0 : *std::max_element(swaps.begin(), swaps.end());
  const double worst_prepare = prepares.empty() ? 0.0 : *std::max_element(prepares.begin(), prepares.end());
  const double p99 = steady.empty() ? 0.0 : steady[steady.size() * 99 / 100];
  const double worst_steady = steady.empty() ? 0.0 : steady.back();
  std::printf(
      "stress: %ld blocks, %zu swaps, %zu callback prepares; thread CPU per block: steady median %.1f us "
      "(99th percentile %.1f, worst %.1f), worst swap %.1f us, worst callback prepare %.1f us\n",
      blocks, swaps.size(), prepares.size(), median, p99, worst_steady, worst_swap, worst_prepare);
}

}  // namespace
