// The built tonequarry.so at unusual rates, as a host meets them: amp models whose
// declared rate the engine cannot run, hosts at 1 and 100 Hz, a model rate just
// past the resamplers' 0.2 % bypass edge, and the DC blocker's corner at high
// host rates.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plugin/parameter_table.h"
#include "plugin/vst2.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/plugin/plugin_library.h"
#include "tests/support/test_paths.h"

namespace {

using tq::test::LinearDoc;

intptr_t host_callback(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// One instance of the library on a plugin folder, set to a rate and block and
// resumed; both inputs carry the same signal, the left output is kept.
class HostedPlugin {
 public:
  HostedPlugin(const std::string& folder, float rate, int32_t block) : block_(block) {
    if (!lib_.ok()) {
      ADD_FAILURE() << lib_.error();
      return;
    }
    setenv("MPC_PLUGIN_FOLDER", folder.c_str(), 1);
    fx_ = lib_.open(&host_callback);
    unsetenv("MPC_PLUGIN_FOLDER");
    if (!fx_) {
      ADD_FAILURE() << "no effect";
      return;
    }
    fx_->dispatcher(fx_, vst2::effOpen, 0, 0, nullptr, 0.0f);
    fx_->dispatcher(fx_, vst2::effSetSampleRate, 0, 0, nullptr, rate);
    fx_->dispatcher(fx_, vst2::effSetBlockSize, 0, block, nullptr, 0.0f);
  }
  ~HostedPlugin() {
    if (fx_) {
      fx_->dispatcher(fx_, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
      fx_->dispatcher(fx_, vst2::effClose, 0, 0, nullptr, 0.0f);
    }
  }
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  bool ok() const { return fx_ != nullptr; }
  void set(int32_t param, float normalized) { fx_->setParameter(fx_, param, normalized); }
  void resume() { fx_->dispatcher(fx_, vst2::effMainsChanged, 0, 1, nullptr, 0.0f); }

  std::vector<float> process(const std::vector<float>& x) {
    std::vector<float> in(static_cast<size_t>(block_)), l(in.size()), r(in.size()), y;
    y.reserve(x.size());
    for (size_t pos = 0; pos < x.size(); pos += in.size()) {
      const size_t n = std::min(in.size(), x.size() - pos);
      std::copy(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + n), in.begin());
      float* ins[2] = {in.data(), in.data()};
      float* outs[2] = {l.data(), r.data()};
      fx_->processReplacing(fx_, ins, outs, static_cast<int32_t>(n));
      y.insert(y.end(), l.begin(), l.begin() + static_cast<long>(n));
    }
    return y;
  }

 private:
  int32_t block_;
  tq::test::PluginLibrary lib_;
  vst2::Effect* fx_ = nullptr;
};

std::vector<float> sine(size_t n, double cycles_per_sample, double amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * cycles_per_sample * static_cast<double>(i)));
  return x;
}

// Amplitude of a 440 Hz sine at 48 kHz over the last half of the output.
double amplitude_440(const std::vector<float>& y) {
  return tq::test::sine_amplitude(y, y.size() / 2, y.size(), 440.0 / 48000.0);
}

// Keeps processing until the loader had time to hand over what was asked for.
void play_until_loaded(HostedPlugin& p, const std::vector<float>& x) {
  for (int i = 0; i < 20; ++i) {
    p.process(x);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A model of "sample_rate" 1e-5 crashed the host in the resampler; 0.01 and 1.0
// wedged it into silence for good. Below 8 kHz an amp model is refused like one
// above 192 kHz: at prepare nothing loads and the signal passes, later the
// loader keeps the model that plays.
TEST(HostRates, AmpModelsBelow8kHzAreRefused) {
  if (!std::filesystem::exists(tq::test::plugin_path())) GTEST_SKIP() << "tonequarry.so not built";
  struct Case {
    double rate;
    bool loads;
  };
  const Case cases[] = {{8000.0, true}, {7999.0, false}, {1.0, false}, {0.01, false}, {1e-5, false}};
  const std::vector<float> x = sine(9600, 440.0 / 48000.0, 0.5);
  for (const Case& c : cases) {
    const std::string folder = tq::test::scratch_dir("rates_refused");
    // "a" plays at half level, "b" (the rate under test) at a quarter.
    tq::test::write_linear(tq::test::models_dir(folder) + "/a.nam", LinearDoc{{0.5}, 48000.0});
    tq::test::write_linear(tq::test::models_dir(folder) + "/b.nam", LinearDoc{{0.25}, c.rate});
    HostedPlugin p(folder, 48000.0f, 256);
    ASSERT_TRUE(p.ok());
    p.set(mpc::kParamEq, 0.0f);
    p.set(mpc::kParamModel, 1.0f);
    p.resume();
    EXPECT_NEAR(amplitude_440(p.process(x)), c.loads ? 0.125 : 0.5, 0.01) << c.rate << " Hz at prepare";
    p.set(mpc::kParamModel, 0.0f);
    play_until_loaded(p, x);
    ASSERT_NEAR(amplitude_440(p.process(x)), 0.25, 0.01) << c.rate;
    p.set(mpc::kParamModel, 1.0f);
    play_until_loaded(p, x);
    EXPECT_NEAR(amplitude_440(p.process(x)), c.loads ? 0.125 : 0.25, 0.01) << c.rate << " Hz from the loader";
  }
}

// The plugin takes host rates down to 1 Hz. There a 48 kHz model's resamplers
// step by 1 / 48000 and 48000 (K is capped, input is dropped): no sound is owed,
// but neither a crash nor a non-finite sample, with the default settings and with
// every effect on (below 16 Hz the Shimmer's pitch window is shorter than a
// sample). Blocks of 16 keep the 1 Hz case quick.
TEST(HostRates, TinyHostRatesStayFinite) {
  if (!std::filesystem::exists(tq::test::plugin_path())) GTEST_SKIP() << "tonequarry.so not built";
  const std::string folder = tq::test::scratch_dir("rates_tiny");
  tq::test::write_linear(tq::test::models_dir(folder) + "/a.nam", LinearDoc{{0.5, 0.25}, 48000.0});
  std::vector<float> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(0.7 * static_cast<double>(i)));
  for (const bool effects : {false, true}) {
    for (const float rate : {1.0f, 10.0f, 100.0f}) {
      HostedPlugin p(folder, rate, 16);
      ASSERT_TRUE(p.ok());
      if (effects) {
        for (const int32_t on : {mpc::kParamCompOn, mpc::kParamDrvOn, mpc::kParamFzOn, mpc::kParamChOn, mpc::kParamVbOn,
                                 mpc::kParamPhOn, mpc::kParamFlOn, mpc::kParamDlOn, mpc::kParamEcOn, mpc::kParamRvOn})
          p.set(on, 1.0f);
        p.set(mpc::kParamRvType, 1.0f);  // "Shimmer"
      }
      p.resume();
      for (int round = 0; round < 2; ++round) {
        const std::vector<float> y = p.process(x);
        size_t bad = 0;
        for (float v : y) bad += std::isfinite(v) ? 0 : 1;
        EXPECT_EQ(bad, 0u) << rate << " Hz, round " << round << (effects ? ", every effect" : "");
      }
    }
  }
}

// Host 48 kHz, model 47904.048 Hz: host / model is 1.0020024, so both resamplers
// run. When the output side decided on its own step (0.998002, inside 0.2 %) it
// was skipped and the FIFO ran 0.2 % short: an underrun every 500 samples, each
// a jump in the second difference of a 440 Hz sine.
TEST(HostRates, ModelJustPastTheBypassEdgeKeepsTheFifoFed) {
  if (!std::filesystem::exists(tq::test::plugin_path())) GTEST_SKIP() << "tonequarry.so not built";
  const std::string folder = tq::test::scratch_dir("rates_edge");
  tq::test::write_linear(tq::test::models_dir(folder) + "/a.nam", LinearDoc{{1.0}, 47904.048});
  HostedPlugin p(folder, 48000.0f, 256);
  ASSERT_TRUE(p.ok());
  p.set(mpc::kParamEq, 0.0f);
  p.resume();
  const std::vector<float> y = p.process(sine(96000, 440.0 / 48000.0, 0.5));
  // A smooth 0.5 sine at 440 Hz bends by at most 0.5 (2 pi 440 / 48000)^2 = 0.0017
  // per sample squared.
  size_t jumps = 0;
  for (size_t i = 2400; i < y.size(); ++i) jumps += std::fabs(y[i] - 2.0f * y[i - 1] + y[i - 2]) > 0.01f ? 1 : 0;
  EXPECT_EQ(jumps, 0u);
  EXPECT_NEAR(amplitude_440(y), 0.5, 0.01);
}

// The low E (82.4 Hz) through the plugin without model, cabinet or EQ: only the
// DC blocker shapes it. Its gain stays that of 48 kHz at every faster host rate
// (it fell to -2.68 dB at 96 kHz and -6.47 dB at 192 kHz with a fixed pole).
// The figures are numpy's response of (1 - 1/z) / (1 - p/z) at the float pole.
TEST(HostRates, DcBlockerKeepsItsCornerAtHighHostRates) {
  if (!std::filesystem::exists(tq::test::plugin_path())) GTEST_SKIP() << "tonequarry.so not built";
  struct Case {
    float rate;
    double db;
  };
  const Case cases[] = {{44100.0f, -0.7055}, {48000.0f, -0.8275}, {96000.0f, -0.8383}, {192000.0f, -0.8438}};
  const std::string folder = tq::test::scratch_dir("rates_dc");
  for (const Case& c : cases) {
    HostedPlugin p(folder, c.rate, 512);
    ASSERT_TRUE(p.ok());
    p.set(mpc::kParamEq, 0.0f);
    p.resume();
    const double f = 82.4 / c.rate;
    const std::vector<float> y = p.process(sine(static_cast<size_t>(c.rate), f, 0.25));
    const double gain = tq::test::sine_amplitude(y, y.size() / 4, y.size(), f) / 0.25;
    EXPECT_NEAR(20.0 * std::log10(gain), c.db, 0.002) << c.rate;
  }
}

}  // namespace
