// The amp and cabinet engine on real model files: latency and exact pass-through
// at equal rates, no sample lost at any rate pairing, a rate-aware amp keeping its
// response behind the resamplers, normalisation, multi-channel models and
// cabinets, model swaps fading through silence and instant cabinet changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "engine/nam_file.h"
#include "plugin/content_library.h"
#include "tests/plugin/engine_fixture.h"

namespace {

using mpc::ContentLibrary;
using tq::test::LinearDoc;
namespace fs = std::filesystem;

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

std::vector<float> sine(size_t n, double cycles_per_sample, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * cycles_per_sample * double(i)));
  return x;
}

struct Choice {
  int32_t model = 0;
  int32_t quality = 1;
  int32_t cab = 0;
  bool norm = false;
};

std::vector<float> run(ContentLibrary& lib, const std::vector<float>& x, size_t block, Choice c = {}) {
  std::vector<float> y = x;
  for (size_t pos = 0; pos < y.size(); pos += block) {
    const auto n = static_cast<int32_t>(std::min(block, y.size() - pos));
    lib.process_block(y.data() + pos, n, c.model, c.quality, c.cab, c.norm, nullptr, nullptr);
  }
  return y;
}

// A plugin folder holding the given amp documents (in name order).
std::string folder_with_models(const std::string& name, const std::vector<std::pair<std::string, LinearDoc>>& docs) {
  const std::string dir = tq::test::scratch_dir(name);
  for (const auto& [file, doc] : docs) tq::test::write_linear(tq::test::models_dir(dir) + "/" + file, doc);
  return dir;
}

TEST(AmpEngine, EqualRatesRunTheModelOnTheHostSamples) {
  // A two-sample delay at 48 kHz, and at 48.09 kHz (within 0.2 %: no resampling).
  const LinearDoc delay48{{0.0, 0.0, 1.0}, 48000.0};
  const LinearDoc delay48090{{0.0, 0.0, 1.0}, 48090.0};
  const std::vector<float> x = noise(4000, 1);
  ContentLibrary empty(tq::test::scratch_dir("engine_empty"));
  empty.prepare(64, 0, 1, 0, 48000.0);
  const std::vector<float> bare = run(empty, x, 64);
  // No model: the FIFO's 8 samples, then the DC blocker.
  EXPECT_EQ(std::vector<float>(bare.begin(), bare.begin() + 8), std::vector<float>(8, 0.0f));
  EXPECT_EQ(bare[8], x[0]);

  ContentLibrary lib(folder_with_models("engine_equal", {{"a.nam", delay48}, {"b.nam", delay48090}}));
  for (int32_t model : {0, 1}) {
    lib.prepare(64, model, 1, 0, 48000.0);
    ASSERT_EQ(lib.current_model_id(), 1 + 4 * model);
    const std::vector<float> y = run(lib, x, 64, {model});
    for (size_t i = 2; i < x.size(); ++i) ASSERT_EQ(y[i], bare[i - 2]) << "model " << model << " sample " << i;
  }
}

// Just past the 0.2 % edge on either side of 48 kHz both resamplers run, just
// inside it neither does: the FIFO never runs short or over, and a bypassed
// model sees exactly the host samples.
TEST(AmpEngine, BothResamplersRunOrNeitherAtTheBypassEdge) {
  struct Case {
    double model;
    bool resampled;
  };
  const Case cases[] = {{47904.048, true}, {47904.2, false}, {48096.19, false}, {48096.2, true}};
  const double f = 440.0 / 48000.0;
  const std::vector<float> x = sine(96000, f);
  ContentLibrary empty(tq::test::scratch_dir("engine_edge_empty"));
  empty.prepare(256, 0, 1, 0, 48000.0);
  const std::vector<float> bare = run(empty, x, 256);
  for (const Case& c : cases) {
    ContentLibrary lib(folder_with_models("engine_edge", {{"unity.nam", LinearDoc{{1.0}, c.model}}}));
    lib.prepare(256, 0, 1, 0, 48000.0);
    ASSERT_EQ(lib.current_model_rate(), c.model);
    const std::vector<float> y = run(lib, x, 256);
    EXPECT_LT(tq::test::sine_residual(y, 4800, y.size(), f), 1e-3) << c.model;
    if (!c.resampled) {
      EXPECT_EQ(y, bare) << c.model;
    }
  }
}

// Host rates above 48 kHz with large blocks and models above 48 kHz: every sample
// reaches the output (a lost or missing sample breaks the sine).
TEST(AmpEngine, NoSampleIsLostForAnyRatePairing) {
  struct Case {
    double host, model;
    int32_t block;
  };
  const Case cases[] = {{96000, 48000, 256},   {48000, 96000, 256},  {44100, 48000, 37},  {48000, 44100, 1024},
                        {44100, 192000, 1024}, {192000, 44100, 512}, {48000, 192000, 64}, {22050, 192000, 128}};
  for (const Case& c : cases) {
    ContentLibrary lib(folder_with_models("engine_rates", {{"unity.nam", LinearDoc{{1.0}, c.model}}}));
    lib.prepare(c.block, 0, 1, 0, c.host);
    ASSERT_EQ(lib.current_model_rate(), c.model);
    const double f = 2000.0 / c.host;  // well above the DC blocker's corner at every rate
    const std::vector<float> y = run(lib, sine(static_cast<size_t>(c.host), f), static_cast<size_t>(c.block));
    const size_t from = static_cast<size_t>(c.host / 10);
    EXPECT_NEAR(tq::test::sine_amplitude(y, from, y.size(), f), 0.5, 0.01) << c.host << " / " << c.model;
    EXPECT_LT(tq::test::sine_residual(y, from, y.size(), f), 1e-3)
        << c.host << " / " << c.model << " block " << c.block;
  }
}

// A "Linear" amp made for 48 kHz keeps its 48 kHz response at a 44.1 kHz host: it
// is reset at the rate it runs at behind the resamplers.
TEST(AmpEngine, RateAwareAmpKeepsItsResponseBehindTheResamplers) {
  const std::string dir = tq::test::scratch_dir("engine_lowpass");
  fs::create_directories(tq::test::models_dir(dir));
  fs::copy_file(tq::test::data_path("engine/amp_lowpass.nam"), tq::test::models_dir(dir) + "/a_lowpass.nam");
  tq::test::write_linear(tq::test::models_dir(dir) + "/b_unity.nam", LinearDoc{{1.0}, 48000.0});
  ContentLibrary lib(dir);
  // Prepared at 44.1 kHz, or at 48 kHz and then moved to 44.1 kHz inside the callback.
  for (const bool in_callback : {false, true}) {
    for (const auto& row : tq::test::read_table("engine/amp_lowpass_response.txt")) {
      const double f = row[0] / 44100.0;
      const std::vector<float> x = sine(44100, f);
      double amplitude[2];
      for (int32_t model : {0, 1}) {
        lib.prepare(128, model, 1, 0, in_callback ? 48000.0 : 44100.0);
        if (in_callback) {
          lib.prepare_in_callback(128, model, 1, 0, 44100.0);
          lib.reset_engine();
        }
        const std::vector<float> y = run(lib, x, 128, {model});
        amplitude[model] = tq::test::sine_amplitude(y, 4410, y.size(), f);
      }
      EXPECT_NEAR(amplitude[0] / amplitude[1], row[1], 0.005) << row[0] << " Hz, in callback " << in_callback;
    }
  }
}

// The DC blocker keeps its 48 kHz corner at faster host rates, whether the rate
// comes with a prepare or inside the audio callback: the low E (82.4 Hz) loses
// what numpy's response of (1 - 1/z) / (1 - p/z) at the float pole says.
TEST(AmpEngine, DcBlockerCornerFollowsTheHostRate) {
  struct Case {
    double rate;
    double db;
  };
  const Case cases[] = {{48000.0, -0.8275}, {96000.0, -0.8383}, {192000.0, -0.8438}};
  ContentLibrary lib(tq::test::scratch_dir("engine_dc_empty"));
  for (const bool in_callback : {false, true}) {
    for (const Case& c : cases) {
      lib.prepare(256, 0, 1, 0, in_callback ? 44100.0 : c.rate);
      if (in_callback) {
        lib.prepare_in_callback(256, 0, 1, 0, c.rate);
        lib.reset_engine();
      }
      const double f = 82.4 / c.rate;
      const std::vector<float> y = run(lib, sine(static_cast<size_t>(c.rate), f, 0.25), 256);
      const double gain = tq::test::sine_amplitude(y, y.size() / 4, y.size(), f) / 0.25;
      EXPECT_NEAR(20.0 * std::log10(gain), c.db, 0.002) << c.rate << " Hz, in callback " << in_callback;
    }
  }
}

// The loop runs on the amp's output after the DC blocker and the normalisation, and
// what it leaves goes through the cabinet.
TEST(AmpEngine, LoopRunsBetweenAmpAndCabinet) {
  const std::string dir = folder_with_models("engine_loop", {{"a.nam", LinearDoc{{1.0, 0.25}, 48000.0, -12.0}}});
  tq::test::write_wav(tq::test::irs_dir(dir) + "/delay.wav", {0.0f, 1.0f}, 48000);
  ContentLibrary lib(dir);
  const std::vector<float> x = noise(2048, 5);
  lib.prepare(64, 0, 1, 0, 48000.0);
  const std::vector<float> amp = run(lib, x, 64, {0, 1, 0, true});
  lib.prepare(64, 0, 1, 1, 48000.0);
  std::vector<float> seen;
  seen.reserve(x.size());  // the callback runs on the audio path: no allocation there
  const ContentLibrary::LoopCallback loop = [](void* plugin, float* buffer, int32_t n) {
    auto& log = *static_cast<std::vector<float>*>(plugin);
    log.insert(log.end(), buffer, buffer + n);
    for (int32_t i = 0; i < n; ++i) buffer[i] = -buffer[i];
  };
  std::vector<float> y = x;
  for (size_t pos = 0; pos < y.size(); pos += 64) lib.process_block(y.data() + pos, 64, 0, 1, 1, true, loop, &seen);
  ASSERT_EQ(seen, amp);
  EXPECT_EQ(y[0], 0.0f);
  for (size_t i = 1; i < y.size(); ++i) ASSERT_NEAR(y[i], -amp[i - 1], 1e-6) << i;
}

TEST(AmpEngine, NormalisationGainOnlyWithNormOn) {
  const std::string dir = folder_with_models(
      "engine_norm", {{"a_loud.nam", LinearDoc{{1.0}, 48000.0, -12.0}}, {"b_plain.nam", LinearDoc{{1.0}, 48000.0}}});
  ContentLibrary lib(dir);
  const std::vector<float> x = noise(2048, 2);
  struct Case {
    int32_t model;
    bool norm;
    double gain;
  };
  lib.prepare(64, 0, 1, 0, 48000.0);
  const std::vector<float> off = run(lib, x, 64, {0, 1, 0, false});
  for (const Case c : {Case{0, true, std::pow(10.0, -6.0 / 20.0)}, Case{1, true, 1.0}, Case{1, false, 1.0}}) {
    lib.prepare(64, c.model, 1, 0, 48000.0);
    const std::vector<float> y = run(lib, x, 64, {c.model, 1, 0, c.norm});
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], off[i] * c.gain, 1e-6) << c.model << " " << i;
  }
  // Norm on and no model at all: gain 1.
  ContentLibrary empty(tq::test::scratch_dir("engine_norm_empty"));
  empty.prepare(64, 0, 1, 0, 48000.0);
  EXPECT_EQ(run(empty, x, 64, {0, 1, 0, true}), off);
}

// Every channel a model or cabinet declares gets a buffer; only the first output
// channel goes on.
TEST(AmpEngine, MultiChannelModelsAndStereoCabinets) {
  LinearDoc two_in{{1.0}, 48000.0};
  two_in.in_channels = 2;
  two_in.out_channels = 2;
  LinearDoc two_out{{1.0}, 48000.0};
  two_out.out_channels = 2;
  const std::string dir = folder_with_models(
      "engine_channels",
      {{"a_two_in.nam", two_in}, {"b_two_out.nam", two_out}, {"c_mono.nam", LinearDoc{{1.0}, 48000.0}}});
  fs::create_directories(tq::test::irs_dir(dir));
  fs::copy_file(tq::test::data_path("ir/ir_stereo_sox.wav"), tq::test::irs_dir(dir) + "/stereo.wav");
  ContentLibrary lib(dir);
  const std::vector<float> x = noise(3000, 3);
  lib.prepare(64, 2, 1, 0, 48000.0);
  const std::vector<float> mono = run(lib, x, 64, {2});
  for (int32_t model : {0, 1}) {
    lib.prepare(64, model, 1, 0, 48000.0);
    EXPECT_EQ(run(lib, x, 64, {model}), mono) << model;
  }

  // The stereo cabinet: its first channel applied to what reaches it.
  lib.prepare(64, 2, 1, 1, 48000.0);
  ASSERT_EQ(lib.current_ir_id(), 1);
  const std::vector<float> y = run(lib, x, 64, {2, 1, 1});
  auto ir = nam::load_model_from_path(tq::test::irs_dir(dir) + "/stereo.wav", false);
  ASSERT_EQ(ir->out_channels(), 2);
  ir->Reset(48000.0, static_cast<int>(mono.size()));
  std::vector<double> in(mono.begin(), mono.end()), left(mono.size()), right(mono.size());
  double* ip = in.data();
  double* op[2] = {left.data(), right.data()};
  ir->process(&ip, op, static_cast<int>(mono.size()));
  for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], left[i], 1e-5) << i;
}

// Runs blocks, letting the loader work between them, until stop says so.
template <typename Stop>
std::vector<std::vector<float>> run_until(ContentLibrary& lib, const std::vector<float>& x, size_t block, Choice c,
                                          size_t& pos, Stop stop) {
  std::vector<std::vector<float>> blocks;
  for (int guard = 0; guard < 40000 && !stop(); ++guard) {
    std::vector<float> b(x.begin() + static_cast<long>(pos % (x.size() - block)),
                         x.begin() + static_cast<long>(pos % (x.size() - block) + block));
    lib.process_block(b.data(), static_cast<int32_t>(block), c.model, c.quality, c.cab, c.norm, nullptr, nullptr);
    blocks.push_back(b);
    pos += block;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return blocks;
}

// 40 blocks of model 0, then model 1 up to the swap's fade-out block (its index
// goes to fade_out, 0 if no swap came) and 40 blocks more.
std::vector<std::vector<float>> play_through_swap(ContentLibrary& lib, const std::vector<float>& x, size_t& fade_out) {
  size_t pos = 0;
  std::vector<std::vector<float>> blocks = run_until(lib, x, 256, {0}, pos, [&] { return pos >= 256 * 40; });
  const auto swap = run_until(lib, x, 256, {1}, pos, [&] { return lib.fade_state() == 2; });
  blocks.insert(blocks.end(), swap.begin(), swap.end());
  fade_out = lib.fade_state() == 2 ? blocks.size() - 1 : 0;
  if (fade_out == 0) return blocks;
  const size_t total = blocks.size() + 40;
  const auto after = run_until(lib, x, 256, {1}, pos, [&] { return pos >= 256 * total; });
  blocks.insert(blocks.end(), after.begin(), after.end());
  return blocks;
}

// A model change while a sine plays: one block ramps the old model down to silence,
// the next ramps the new one up from silence, and everything else is continuous.
TEST(AmpEngine, ModelSwapFadesOutOneBlockAndInTheNext) {
  const std::string dir = folder_with_models(
      "engine_swap", {{"a_unity.nam", LinearDoc{{1.0}, 48000.0}}, {"b_half.nam", LinearDoc{{0.5}, 48000.0}}});
  ContentLibrary lib(dir);
  lib.prepare(256, 0, 1, 0, 48000.0);
  const double f = 0.01;  // far above the DC blocker's corner
  const std::vector<float> x = sine(476190, f);
  size_t fade_out = 0;
  const std::vector<std::vector<float>> blocks = play_through_swap(lib, x, fade_out);
  ASSERT_GT(fade_out, 0u) << "no swap";
  EXPECT_EQ(lib.current_model_id(), 1 + 4);

  const double slope = 2 * M_PI * f * 0.5 * 1.2;  // the steepest sine step, with room
  for (size_t b = 1; b < blocks.size(); ++b) {
    const float* prev = blocks[b - 1].data();
    const float* cur = blocks[b].data();
    const bool fading = b == fade_out || b == fade_out + 1;
    if (fading) continue;
    // The DC blocker still settles for a few blocks after the restart.
    const double allow = b > fade_out + 1 && b < fade_out + 12 ? 3 * slope : slope;
    EXPECT_LE(std::fabs(double(cur[0]) - prev[255]), allow) << "block " << b;
    for (size_t i = 1; i < 256; ++i)
      ASSERT_LE(std::fabs(double(cur[i]) - cur[i - 1]), allow) << "block " << b << " " << i;
  }
  // Down to silence and up from it, each inside its ramp.
  const std::vector<float>& down = blocks[fade_out];
  const std::vector<float>& up = blocks[fade_out + 1];
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_LE(std::fabs(down[i]), (1.0 - double(i + 1) / 256.0) * 0.51 + 1e-6) << i;
    // Under the rising ramp the DC blocker still carries the old model's last
    // value while the new signal starts after the FIFO's 8 fresh zeros.
    EXPECT_LE(std::fabs(up[i]), (double(i + 1) / 256.0) * 0.8 + 1e-6) << i;
  }
  EXPECT_EQ(down[255], 0.0f);
  float start_peak = 0.0f;  // over the first period, where the ramp is above 0.6
  for (size_t i = 0; i < 100; ++i) start_peak = std::max(start_peak, std::fabs(down[i]));
  EXPECT_GT(start_peak, 0.25f);
  // The new model plays at its level afterwards.
  float peak = 0.0f;
  for (size_t b = blocks.size() - 4; b < blocks.size(); ++b)
    peak = std::max(peak, *std::max_element(blocks[b].begin(), blocks[b].end()));
  EXPECT_NEAR(peak, 0.25, 0.01);
}

// Phase of the sine of cycles_per_sample in x[from, to), in radians.
double sine_phase(const std::vector<float>& x, size_t from, size_t to, double cycles_per_sample) {
  const tq::test::SineFit f = tq::test::fit_sine(x, from, to, cycles_per_sample);
  return std::atan2(f.b, f.a);
}

// A swap to a model of another rate prepares the resamplers for it: at host 48 kHz
// a 96 kHz model adds 16 host samples of delay on the way in and 16 model samples
// (8 host samples) on the way out.
TEST(AmpEngine, SwapToAnotherModelRateReratesTheResamplers) {
  const std::string dir = folder_with_models(
      "engine_swap_rate", {{"a_48k.nam", LinearDoc{{1.0}, 48000.0}}, {"b_96k.nam", LinearDoc{{1.0}, 96000.0}}});
  ContentLibrary lib(dir);
  lib.prepare(256, 0, 1, 0, 48000.0);
  const double f = 0.01;
  const std::vector<float> x = sine(476190, f);
  size_t fade_out = 0;
  const std::vector<std::vector<float>> blocks = play_through_swap(lib, x, fade_out);
  ASSERT_GT(fade_out, 0u) << "no swap";
  const size_t fade_in = fade_out + 1;
  ASSERT_EQ(lib.current_model_rate(), 96000.0);
  std::vector<float> y;
  for (const auto& b : blocks) y.insert(y.end(), b.begin(), b.end());
  // The sine is periodic in the blocks' start positions, 100 samples a period.
  const double before = sine_phase(y, 256 * 10, 256 * 40, f);
  const double later = sine_phase(y, 256 * (fade_in + 10), y.size(), f);
  double delay = (before - later) / (2 * M_PI * f);
  delay -= 100.0 * std::floor(delay / 100.0);
  EXPECT_NEAR(delay, 24.0, 0.05);
  EXPECT_NEAR(tq::test::sine_amplitude(y, 256 * (fade_in + 10), y.size(), f), 0.5, 0.01);
}

// A reset starts the engine as a prepare does: right after a swap the new model
// does not fade in, and nothing of the signal before it is left in the
// resamplers, the FIFO or the DC blocker.
TEST(AmpEngine, ResetAfterASwapStartsLikeAPrepare) {
  const std::string dir = folder_with_models(
      "engine_reset", {{"a_48k.nam", LinearDoc{{1.0}, 48000.0}}, {"b_96k.nam", LinearDoc{{0.5}, 96000.0}}});
  ContentLibrary lib(dir);
  lib.prepare(128, 0, 1, 0, 44100.0);
  const std::vector<float> x = noise(128 * 400, 6);
  size_t pos = 0;
  run_until(lib, x, 128, {1}, pos, [&] { return lib.fade_state() == 2; });
  ASSERT_EQ(lib.fade_state(), 2) << "no swap";
  lib.reset_engine();
  EXPECT_EQ(lib.fade_state(), 0);
  run(lib, noise(128 * 10, 7), 128, {1});
  lib.reset_engine();
  const std::vector<float> y = run(lib, x, 128, {1});
  ContentLibrary fresh(dir);
  fresh.prepare(128, 1, 1, 0, 44100.0);
  EXPECT_EQ(y, run(fresh, x, 128, {1}));
}

// A cabinet change alone swaps at a block end without any fade.
TEST(AmpEngine, CabinetChangeIsInstant) {
  const std::string dir = tq::test::scratch_dir("engine_cab_swap");
  tq::test::write_wav(tq::test::irs_dir(dir) + "/a_full.wav", {1.0f}, 48000);
  tq::test::write_wav(tq::test::irs_dir(dir) + "/b_half.wav", {0.5f}, 48000);
  ContentLibrary lib(dir);
  lib.prepare(256, 0, 1, 1, 48000.0);
  ASSERT_EQ(lib.current_ir_id(), 1);
  const double f = 0.0021;
  const std::vector<float> x = sine(476190, f);
  size_t pos = 0;
  std::vector<std::vector<float>> blocks = run_until(lib, x, 256, {0, 1, 1}, pos, [&] { return pos >= 256 * 20; });
  const size_t first = blocks.size();
  const auto rest = run_until(lib, x, 256, {0, 1, 2}, pos, [&] { return lib.current_ir_id() == 2; });
  blocks.insert(blocks.end(), rest.begin(), rest.end());
  ASSERT_EQ(lib.current_ir_id(), 2);
  const auto more = run_until(lib, x, 256, {0, 1, 2}, pos, [&] { return pos >= 256 * (blocks.size() + 5); });
  blocks.insert(blocks.end(), more.begin(), more.end());
  const size_t changed = first + rest.size();  // the first block with the new cabinet
  ContentLibrary ref(tq::test::scratch_dir("engine_cab_ref"));
  ref.prepare(256, 0, 1, 0, 48000.0);
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::vector<float> want(x.begin() + static_cast<long>(b * 256), x.begin() + static_cast<long>(b * 256 + 256));
    ref.process_block(want.data(), 256, 0, 1, 0, false, nullptr, nullptr);
    const float g = b < changed ? 1.0f : 0.5f;
    for (size_t i = 0; i < 256; ++i) ASSERT_NEAR(blocks[b][i], g * want[i], 1e-6) << "block " << b << " " << i;
    EXPECT_EQ(lib.fade_state(), 0);
  }
}

}  // namespace

namespace {

// The loader can publish a model and a cabinet in one poll after the audio side
// took a cabinet in the middle of that poll: the retired cabinet slot is then still
// full when the model's swap block ends. The swap leaves the new cabinet pending
// (it comes in later, after the loader freed the slot) rather than overwrite the
// retired one.
TEST(AmpEngine, SwapBlockLeavesTheCabinetWhenItsRetiredSlotIsFull) {
  const std::string dir = tq::test::scratch_dir("engine_retired_ir");
  tq::test::write_linear(tq::test::models_dir(dir) + "/a.nam", LinearDoc{{1.0}, 48000.0});
  // A trivial model that takes a long time to parse.
  nlohmann::json slow = tq::test::linear_document(LinearDoc{{0.5}, 48000.0});
  slow["metadata"] = {{"padding", std::vector<double>(4000000, 0.25)}};
  tq::test::write_text(tq::test::models_dir(dir) + "/b_slow.nam", slow.dump());
  for (const char* ir : {"x1.wav", "x2.wav", "x3.wav"})
    tq::test::write_wav(tq::test::irs_dir(dir) + "/" + ir, {0.5f}, 48000);
  ContentLibrary lib(dir);
  lib.prepare(64, 0, 1, 1, 48000.0);
  ASSERT_EQ(lib.current_ir_id(), 1);
  std::vector<float> x(64, 0.1f);
  const auto block = [&](int32_t model, int32_t cab, int32_t n) {
    lib.process_block(x.data(), n, model, 1, cab, false, nullptr, nullptr);
  };
  const auto wait_for = [](auto done) {
    // Generous: the slow load takes seconds on an emulated target sharing the machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    return done();
  };
  block(0, 2, 0);  // requests only: no audio runs
  ASSERT_TRUE(wait_for([&] { return lib.ir_pending(); }));
  block(1, 3, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the loader is inside the slow load
  ASSERT_FALSE(lib.model_pending());
  block(1, 3, 64);  // takes x2: x1 goes to the retired slot
  ASSERT_EQ(lib.fade_state(), 0) << "the slow model loaded too fast for this test";
  ASSERT_EQ(lib.current_ir_id(), 2);
  ASSERT_TRUE(wait_for([&] { return lib.model_pending() && lib.ir_pending(); }));
  block(1, 3, 64);  // fades out and swaps the model
  EXPECT_EQ(lib.fade_state(), 2);
  EXPECT_EQ(lib.current_model_id(), 5);
  EXPECT_EQ(lib.current_ir_id(), 2);
  EXPECT_TRUE(lib.ir_pending());
  EXPECT_TRUE(wait_for([&] {
    block(1, 3, 64);
    return lib.current_ir_id() == 3;
  }));
}

}  // namespace
