// NaN and infinities through the built tonequarry.so: samples from the host that
// are not finite enter the chain as silence, and an amp model whose output
// overflows gives silence for those samples, so that neither latches the DC
// blocker, the filters and the delay lines behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "plugin/parameter_table.h"
#include "plugin/vst2.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/plugin/plugin_library.h"
#include "tests/support/float_bits.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using tq::test::from_bits;
using tq::test::to_bits;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr float kInf = std::numeric_limits<float>::infinity();

// The library reads MPC_PLUGIN_FOLDER once, on first use; each test lays out the
// folder's content before it opens an instance, which scans it.
const std::string& plugin_folder() {
  static const std::string dir = [] {
    const std::string d = tq::test::scratch_dir("nonfinite_folder");
    setenv("MPC_PLUGIN_FOLDER", d.c_str(), 1);
    return d;
  }();
  return dir;
}

void clear_content() {
  fs::remove_all(plugin_folder() + "/Content");
  fs::create_directories(tq::test::models_dir(plugin_folder()));
  fs::create_directories(tq::test::irs_dir(plugin_folder()));
}

intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

const tq::test::PluginLibrary& library() {
  plugin_folder();  // set before the library first reads it
  static const tq::test::PluginLibrary lib;
  return lib;
}

// How the host hands its buffers over.
enum class Layout { Separate, InPlace, MonoHost };
const char* name(Layout l) {
  return l == Layout::Separate ? "separate" : l == Layout::InPlace ? "in place" : "mono host";
}

// Normalised values set before resume.
struct Settings {
  bool pre_effects = true;   // compressor, drive, fuzz
  bool post_effects = true;  // chorus, vibrato, phaser, flanger, delay, echo, reverb
  bool eq = true;
  float output = 2.0f / 3.0f;  // 0 dB
  float model = 0.0f;
  float cab = 0.0f;
  float loop_pos = 0.0f;
};

struct Output {
  std::vector<float> l, r;
};

// l and r through a fresh instance in host blocks of kBlock; a mono host sends l
// alone, as the same buffer on both pins, and gets one output.
Output render(const Settings& s, Layout layout, const std::vector<float>& l, const std::vector<float>& r) {
  vst2::Effect* e = library().open(&host);
  EXPECT_NE(e, nullptr);
  if (!e) return {};
  const auto call = [e](int32_t op, intptr_t value = 0, float opt = 0.0f) {
    return e->dispatcher(e, op, 0, value, nullptr, opt);
  };
  call(vst2::effOpen);
  call(vst2::effSetSampleRate, 0, static_cast<float>(kRate));
  call(vst2::effSetBlockSize, kBlock);
  for (const int32_t p : {mpc::kParamCompOn, mpc::kParamDrvOn, mpc::kParamFzOn})
    e->setParameter(e, p, s.pre_effects ? 1.0f : 0.0f);
  for (const int32_t p : {mpc::kParamChOn, mpc::kParamVbOn, mpc::kParamPhOn, mpc::kParamFlOn, mpc::kParamDlOn,
                          mpc::kParamEcOn, mpc::kParamRvOn})
    e->setParameter(e, p, s.post_effects ? 1.0f : 0.0f);
  e->setParameter(e, mpc::kParamEq, s.eq ? 1.0f : 0.0f);
  if (s.output != 2.0f / 3.0f) e->setParameter(e, mpc::kParamOutput, s.output);
  e->setParameter(e, mpc::kParamModel, s.model);
  e->setParameter(e, mpc::kParamCab, s.cab);
  e->setParameter(e, mpc::kParamLoopPos, s.loop_pos);
  call(vst2::effMainsChanged, 1);

  const size_t frames = l.size();
  Output out;
  std::vector<float> in_l = l, in_r = r;
  out.l.assign(frames, 0.0f);
  out.r.assign(frames, 0.0f);
  for (size_t offset = 0; offset < frames; offset += kBlock) {
    const auto n = static_cast<int32_t>(std::min<size_t>(kBlock, frames - offset));
    float* ins[2] = {in_l.data() + offset, in_r.data() + offset};
    float* outs[2] = {out.l.data() + offset, out.r.data() + offset};
    if (layout == Layout::InPlace) {
      std::copy(in_l.begin() + offset, in_l.begin() + offset + n, out.l.begin() + offset);
      std::copy(in_r.begin() + offset, in_r.begin() + offset + n, out.r.begin() + offset);
      ins[0] = outs[0];
      ins[1] = outs[1];
    } else if (layout == Layout::MonoHost) {
      ins[1] = ins[0];
      outs[1] = outs[0];
    }
    e->processReplacing(e, ins, outs, n);
  }
  call(vst2::effMainsChanged, 0);
  call(vst2::effClose);
  // The host's input buffers are its own.
  for (size_t i = 0; i < frames; ++i) {
    if (to_bits(in_l[i]) != to_bits(l[i]) || to_bits(in_r[i]) != to_bits(r[i])) {
      ADD_FAILURE() << "input written at frame " << i;
      break;
    }
  }
  if (layout == Layout::MonoHost) out.r.clear();
  return out;
}

// Samples of both channels that are not finite, and the first frame with one.
struct NonFinite {
  size_t count = 0;
  std::optional<size_t> first;
};
NonFinite non_finite(const Output& o) {
  NonFinite n;
  for (const auto* ch : {&o.l, &o.r}) {
    for (size_t i = 0; i < ch->size(); ++i) {
      if (std::isfinite((*ch)[i])) continue;
      ++n.count;
      if (!n.first || i < *n.first) n.first = i;
    }
  }
  return n;
}

// Empty when got equals want bit for bit, else where they first differ.
std::string first_difference(const Output& got, const Output& want) {
  if (got.l.size() != want.l.size() || got.r.size() != want.r.size()) return "lengths differ";
  for (size_t i = 0; i < got.l.size(); ++i) {
    if (to_bits(got.l[i]) != to_bits(want.l[i]))
      return "left differs at " + std::to_string(i) + ": " + std::to_string(got.l[i]) + " vs " +
             std::to_string(want.l[i]);
  }
  for (size_t i = 0; i < got.r.size(); ++i) {
    if (to_bits(got.r[i]) != to_bits(want.r[i]))
      return "right differs at " + std::to_string(i) + ": " + std::to_string(got.r[i]) + " vs " +
             std::to_string(want.r[i]);
  }
  return {};
}

std::vector<float> sine(size_t frames, double hz, double amplitude, double phase) {
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate + phase));
  return x;
}

class HostNonFinite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!library().ok()) GTEST_SKIP() << library().error();
    clear_content();
  }
};

// Every effect on, no model: a run with non-finite samples gives, bit for bit, the
// run with zeros in their place, for separate buffers, in place and a mono host.
// The other channel carries sound at those frames, so that only the bad channel's
// sample may fall silent, not their mean.
TEST_F(HostNonFinite, InputSamplesEnterAsSilence) {
  const float quiet_nan = std::numeric_limits<float>::quiet_NaN();
  const float negative_payload_nan = from_bits(0xFFC01234u);
  const float signalling_nan = from_bits(0x7F800001u);
  struct Case {
    const char* what;
    size_t seconds;
    size_t first, count;
    std::optional<float> left, right;
  };
  const Case cases[] = {
      {"NaN on the left", 7, 1000, 1, quiet_nan, std::nullopt},
      {"+inf on the right", 1, 1000, 1, std::nullopt, kInf},
      {"-inf on both", 1, 1000, 1, -kInf, -kInf},
      {"+inf left, -inf right", 1, 1000, 1, kInf, -kInf},
      {"other NaNs, a block and more", 1, 2000, 700, negative_payload_nan, signalling_nan},
  };
  for (const Case& c : cases) {
    const size_t frames = tq::test::emulated() ? 24000 : 48000 * c.seconds;
    std::vector<float> l = sine(frames, 220.0, 0.3, 0.0), r = sine(frames, 330.0, 0.25, 1.0);
    std::vector<float> bad_l = l, bad_r = r, zero_l = l, zero_r = r;
    for (size_t i = c.first; i < c.first + c.count; ++i) {
      ASSERT_NE(l[i], 0.0f);
      ASSERT_NE(r[i], 0.0f);
      if (c.left) {
        bad_l[i] = *c.left;
        zero_l[i] = 0.0f;
      }
      if (c.right) {
        bad_r[i] = *c.right;
        zero_r[i] = 0.0f;
      }
    }
    for (const Layout layout : {Layout::Separate, Layout::InPlace, Layout::MonoHost}) {
      if (layout == Layout::MonoHost && !c.left) continue;  // a mono host sends the left input alone
      SCOPED_TRACE(std::string(c.what) + ", " + name(layout));
      const Output got = render(Settings{}, layout, bad_l, bad_r);
      const NonFinite bad = non_finite(got);
      EXPECT_EQ(bad.count, 0u) << "of " << got.l.size() + got.r.size() << " samples, from frame "
                               << bad.first.value_or(0);
      const Output want = render(Settings{}, layout, zero_l, zero_r);
      ASSERT_EQ(non_finite(want).count, 0u);
      EXPECT_EQ(first_difference(got, want), "");
    }
  }
}

// Models that overflow, with the post-amp effects and a cabinet behind them. Each
// is fed a pattern of two levels; its finite output is exact, and the plugin's
// output equals, bit for bit, that of a model giving the same finite samples and
// 0 in place of the bad ones (0.5 x, fed with twice those): the model's bad
// samples became silence before anything else heard them.
TEST_F(HostNonFinite, OverflowingModelGivesSilence) {
  const auto linear = [](int taps, const std::vector<double>& weights) {
    return nlohmann::json{
        {"version", "0.5.4"},
        {"architecture", "Linear"},
        {"config", {{"receptive_field", taps}, {"bias", true}, {"in_channels", 1}, {"out_channels", 1}}},
        {"weights", weights},
        {"sample_rate", kRate}}
        .dump();
  };
  const std::string models = tq::test::models_dir(plugin_folder());
  tq::test::write_linear(models + "/a_half.nam", tq::test::LinearDoc{{0.5}, kRate});
  // 0.25 + 3e38 x[n] - 3e38 x[n-1]: 0.25 where the input holds at 0.5; the float
  // sum is infinite or NaN wherever a 2.0 is in its two taps.
  tq::test::write_text(models + "/b_sum.nam", linear(2, {3e38, -3e38, 0.25}));
  // 3e38 + 3e38 x[n]: 0 at -1.0; at 0.5 a finite double beyond the largest float.
  tq::test::write_text(models + "/c_cast.nam", linear(1, {3e38, 3e38}));
  std::vector<float> ir(64);
  for (size_t i = 0; i < ir.size(); ++i)
    ir[i] = 0.5f * std::exp(-0.1f * static_cast<float>(i)) * (i % 2 ? -1.0f : 1.0f);
  tq::test::write_wav(tq::test::irs_dir(plugin_folder()) + "/cab.wav", ir, 48000);

  struct Case {
    const char* what;
    float model;       // normalised choice
    float high, low;   // 150 frames of high, then 250 of low, over and over
    bool two_taps;     // the first low frame after a high one is bad too
    float finite_out;  // the model's output where it is finite
  };
  const Case cases[] = {
      {"float sum overflows", 0.5f, 2.0f, 0.5f, true, 0.25f},
      {"double output beyond float", 1.0f, 0.5f, -1.0f, false, 0.0f},
  };
  const size_t frames = static_cast<size_t>(kRate) / (tq::test::emulated() ? 4 : 1);
  for (const Case& c : cases) {
    std::vector<float> x(frames), fed(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = i % 400 < 150 ? c.high : c.low;
    for (size_t i = 0; i < frames; ++i) {
      const bool bad = x[i] == c.high || (c.two_taps && (i == 0 || x[i - 1] == c.high));
      fed[i] = bad ? 0.0f : 2.0f * c.finite_out;
    }
    // Without a cabinet too, whose own guard could hide what reached it.
    for (const float cab : {1.0f, 0.0f}) {
      for (const float loop_pos : {0.0f, 1.0f}) {
        SCOPED_TRACE(std::string(c.what) + (cab == 0.0f ? ", no cabinet" : ", cabinet") +
                     (loop_pos == 0.0f ? ", in loop" : ", after cab"));
        Settings s;
        s.pre_effects = false;  // the model hears the host's samples as they are
        s.cab = cab;
        s.loop_pos = loop_pos;
        s.model = c.model;
        const Output got = render(s, Layout::Separate, x, x);
        const NonFinite bad = non_finite(got);
        EXPECT_EQ(bad.count, 0u) << "from frame " << bad.first.value_or(0);
        s.model = 0.0f;
        const Output want = render(s, Layout::Separate, fed, fed);
        ASSERT_EQ(non_finite(want).count, 0u);
        EXPECT_EQ(first_difference(got, want), "");
      }
    }
  }
}

// A model whose output is finite but near the float limit overflows the DC
// blocker's difference; that sample is silence, and the blocker's memory stays
// finite, so the amp comes back as soon as its output does.
TEST_F(HostNonFinite, DcBlockerRecoversFromAnOverflow) {
  tq::test::write_linear(tq::test::models_dir(plugin_folder()) + "/huge.nam", tq::test::LinearDoc{{3e38}, kRate});
  // Steps between -1 and 1 (model output -3e38 and 3e38), then a sine the model
  // makes 6 at its peak. The blocker takes about 18,000 samples to bring the last
  // step's 3e38 down to the sine.
  const size_t frames = static_cast<size_t>(kRate);
  std::vector<float> x = sine(frames, 440.0, 2e-38, 0.0);
  for (size_t i = 0; i < 400; ++i) x[i] = (i / 50) % 2 ? 1.0f : -1.0f;
  for (const float cab : {0.0f, 1.0f}) {
    SCOPED_TRACE(cab == 0.0f ? "no cabinet" : "cabinet");
    if (cab == 1.0f) {
      tq::test::write_wav(tq::test::irs_dir(plugin_folder()) + "/cab.wav", {1.0f}, 48000);
    }
    Settings s;
    s.pre_effects = false;
    s.post_effects = false;
    s.eq = false;     // its shelves overflow on their own at 3e38
    s.output = 0.0f;  // -24 dB: the sine's 6 comes out near 0.38
    s.model = 1.0f;
    s.cab = cab;
    const Output got = render(s, Layout::Separate, x, x);
    EXPECT_EQ(non_finite(got).count, 0u);
    // The clipper's 1.0 for good when the blocker latches at infinity.
    float peak = 0.0f;
    for (size_t i = frames * 3 / 4; i < frames; ++i) peak = std::fmax(peak, std::fabs(got.l[i]));
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 0.5f);
  }
}

}  // namespace
