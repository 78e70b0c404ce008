// The block as the host drives it: gate, level glides and clipper against numpy
// references (with no model and no cabinet the engine between gate and output level
// is the FIFO's 8 samples and the DC blocker, scipy's lfilter in the references), long blocks, odd channel arrays, in-place buffers, failed prepares,
// time information and the no-allocation promise.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

#include "plugin/noise_gate.h"
#include "plugin/parameter_table.h"
#include "plugin/soft_clipper.h"
#include "tests/plugin/host_fixture.h"
#include "tests/support/realtime_scope.h"

namespace {

using mpc::VelloxTonequarry;
using tq::test::bare_plugin;
using tq::test::read_f32;
using tq::test::Stereo;

std::vector<float> ramp_signal(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = 0.6f * std::sin(0.05f * static_cast<float>(i)) * (i % 7 == 0 ? -1.0f : 1.0f);
  return x;
}

// Runs x (on both inputs) through the plugin in blocks of the given size; left output.
std::vector<float> render(VelloxTonequarry& p, const std::vector<float>& x, size_t block) {
  std::vector<float> out(x.size());
  for (size_t pos = 0; pos < x.size(); pos += block) {
    const size_t n = std::min(block, x.size() - pos);
    Stereo in(n), o(n);
    std::copy(x.begin() + pos, x.begin() + pos + n, in.l.begin());
    std::copy(x.begin() + pos, x.begin() + pos + n, in.r.begin());
    p.audio_callback(in.channels(), o.channels(), static_cast<int32_t>(n));
    EXPECT_EQ(o.l, o.r);
    std::copy(o.l.begin(), o.l.end(), out.begin() + pos);
  }
  return out;
}

TEST(HostAudio, GateFactorsMatchNumpy) {
  const std::vector<float> want = read_f32("gate_factors.f32");
  ASSERT_EQ(want.size(), 9u);
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  for (int k = 0; k < 3; ++k) {
    const float fs = rates[k];
    EXPECT_NEAR(std::exp(-1.0f / (0.04f * fs)), want[3 * k + 0], 1e-7f) << fs;
    EXPECT_NEAR(std::exp(-1.0f / (0.002f * fs)), want[3 * k + 1], 1e-7f) << fs;
    EXPECT_NEAR(std::exp(-1.0f / (0.06f * fs)), want[3 * k + 2], 1e-7f) << fs;
  }
}

// A 1 kHz burst at 8 kHz with the gate at -30 dB: opens on the burst, holds while the
// 60 ms envelope decays to the threshold, then closes with the 40 ms release.
TEST(HostAudio, GateMatchesNumpyAloneAndInThePlugin) {
  const std::vector<float> x = read_f32("gate_input.f32");
  const std::vector<float> want = read_f32("gate_output.f32");
  const std::vector<float> want_gain = read_f32("gate_gain.f32");
  ASSERT_EQ(x.size(), want.size());
  mpc::NoiseGate gate;
  gate.set_sample_rate(8000.0f);
  gate.reset();
  const float t = std::pow(10.0f, -30.0f / 20.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    float v = x[i];
    gate.process(&v, 1, t);
    ASSERT_NEAR(v, want[i], 1e-5f) << i;
    ASSERT_NEAR(gate.gain(), want_gain[i], 1e-5f) << i;
  }
  EXPECT_LT(want_gain.back(), 0.01f);  // the fixture does close

  const std::vector<float> want_plugin = read_f32("gate_engine_output.f32");
  ASSERT_EQ(want_plugin.size(), x.size());
  auto p = bare_plugin("gate_plugin");
  p->sample_rate = 8000.0;
  p->set_plain(mpc::kParamGate, -30.0f);
  p->resume();
  const std::vector<float> got = render(*p, x, 128);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(got[i], want_plugin[i], 2e-5f) << i;
}

// Output level glides from 0 to -6 dB, then the input level from 0 to +12 dB drives
// the clipper; levels change only at block starts.
TEST(HostAudio, LevelGlidesAndClipperMatchNumpy) {
  const std::vector<float> want = read_f32("glide_output.f32");
  std::vector<float> x(1200);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  auto p = bare_plugin("glide");
  p->resume();  // reset at 0 dB: no ramp from 0
  p->set_plain(mpc::kParamOutput, -6.0f);
  std::vector<float> got = render(*p, std::vector<float>(x.begin(), x.begin() + 600), 600);
  p->set_plain(mpc::kParamInput, 12.0f);
  const std::vector<float> rest = render(*p, std::vector<float>(x.begin() + 600, x.end()), 600);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5f) << i;
  float peak = 0.0f;
  for (size_t i = 1000; i < got.size(); ++i) peak = std::max(peak, std::fabs(got[i]));
  EXPECT_GT(peak, 0.8f);  // into the knee
}

TEST(HostAudio, ClipperMatchesNumpy) {
  const std::vector<float> x = read_f32("clip_input.f32");
  const std::vector<float> want = read_f32("clip_output.f32");
  ASSERT_EQ(x.size(), want.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const float y = mpc::soft_clip(x[i]);
    EXPECT_NEAR(y, want[i], 1e-6f) << x[i];
    EXPECT_LE(std::fabs(y), 1.0f) << x[i];
  }
  EXPECT_EQ(mpc::soft_clip(0.8f), 0.8f);
  EXPECT_NEAR(mpc::soft_clip(2.0f), 0.999998f, 1e-6f);
  EXPECT_NEAR(mpc::soft_clip(-0.9f), -0.8924234f, 1e-6f);
}

TEST(HostAudio, GateIsOffAtMinus79AndOnAtMinus78) {
  struct Case {
    float gate_db;
    bool gates;
  };
  for (const Case c : {Case{-80.0f, false}, Case{-79.0f, false}, Case{-78.0f, true}}) {
    auto p = bare_plugin("gate_switch");
    p->set_plain(mpc::kParamGate, c.gate_db);
    p->resume();
    // 1e-5 is below every threshold: an active gate closes on it. It alternates in
    // sign so that the DC blocker lets it through (at 1.0025 times its level).
    std::vector<float> x(4800, 1e-5f);
    for (size_t i = 1; i < x.size(); i += 2) x[i] = -1e-5f;
    const std::vector<float> out = render(*p, x, 256);
    if (c.gates) {
      EXPECT_LT(std::fabs(out.back()), 0.2e-5f) << c.gate_db;
    } else
      EXPECT_NEAR(std::fabs(out.back()), 1.0025e-5f, 0.0005e-5f) << c.gate_db;
  }
}

// A host block longer than the prepared one is processed whole, in spans.
TEST(HostAudio, LongHostBlockIsProcessedInSpans) {
  const std::vector<float> x = ramp_signal(1000);
  auto a = bare_plugin("long_a");
  auto b = bare_plugin("long_b");
  for (auto* p : {a.get(), b.get()}) {
    p->block_size = 256;
    p->set_plain(mpc::kParamGate, -50.0f);
    p->resume();
    ASSERT_EQ(p->max_block(), 256);
  }
  const std::vector<float> whole = render(*a, x, 1000);
  const std::vector<float> spans = render(*b, x, 256);
  EXPECT_EQ(whole, spans);
  EXPECT_NE(whole[999], 0.0f);
  EXPECT_EQ(a->max_block(), 256);  // not prepared again
}

TEST(HostAudio, ResumeWithoutUsableBlockSizePreparesTheDefault) {
  for (const int32_t stored : {0, -5}) {
    auto p = bare_plugin("no_block");
    p->block_size = stored;
    p->resume();
    EXPECT_EQ(p->max_block(), VelloxTonequarry::kDefaultMaxBlock) << stored;
  }
  auto p = bare_plugin("small_block");
  p->block_size = 4;
  p->resume();
  EXPECT_EQ(p->max_block(), VelloxTonequarry::kMinMaxBlock);
}

TEST(HostAudio, NullChannelArraysAndChannels) {
  auto p = bare_plugin("nulls");
  p->resume();
  const size_t n = 64;
  std::vector<float> in(n, 0.25f), out0(n, 9.0f), out1(n, 9.0f);
  // No input array: silence in, silence out.
  float* outs[2] = {out0.data(), out1.data()};
  p->audio_callback(nullptr, outs, n);
  EXPECT_EQ(out0, std::vector<float>(n, 0.0f));
  EXPECT_EQ(out1, std::vector<float>(n, 0.0f));
  // No output array, and a null second output: nothing to write, no crash.
  float* ins[2] = {in.data(), in.data()};
  p->audio_callback(ins, nullptr, n);
  // The constant input reaches the outputs as the DC blocker lets it decay.
  float* one_out[2] = {out0.data(), nullptr};
  p->audio_callback(ins, one_out, n);
  EXPECT_GT(out0[n - 1], 0.1f);
  // A null second input: the first feeds both sides.
  float* one_in[2] = {in.data(), nullptr};
  p->audio_callback(one_in, outs, n);
  EXPECT_GT(out0[n - 1], 0.05f);
  EXPECT_EQ(out0, out1);
}

TEST(HostAudio, InPlaceMatchesSeparateBuffersAndKeepsTheInput) {
  const std::vector<float> x = ramp_signal(700);
  auto a = bare_plugin("inplace_a");
  auto b = bare_plugin("inplace_b");
  for (auto* p : {a.get(), b.get()}) {
    p->block_size = 128;
    p->set_plain(mpc::kParamInput, 4.0f);
    p->resume();
  }
  // In place, with a host block longer than the prepared one.
  Stereo io(x.size());
  io.l = x;
  io.r = x;
  a->audio_callback(io.channels(), io.channels(), static_cast<int32_t>(x.size()));
  Stereo in(x.size()), out(x.size());
  in.l = x;
  in.r = x;
  b->audio_callback(in.channels(), out.channels(), static_cast<int32_t>(x.size()));
  EXPECT_EQ(io.l, out.l);
  EXPECT_EQ(io.r, out.r);
  EXPECT_EQ(in.l, x);
  EXPECT_EQ(in.r, x);
}

// The chain's mono signal is the mean of the two inputs, the one input of a mono
// host, or silence without inputs; both outputs carry it (after the engine's 8
// samples, where the DC blocker passes a step's first sample unchanged).
TEST(HostAudio, InputsAreSummedToMono) {
  struct Case {
    int32_t inputs;
    float want;
  } cases[] = {{2, (0.6f + -0.2f) * 0.5f}, {1, 0.6f}, {0, 0.0f}};
  for (const Case& c : cases) {
    auto p = bare_plugin("mono_sum");
    p->num_inputs = c.inputs;
    p->resume();
    Stereo in(16), out(16);
    std::fill(in.l.begin(), in.l.end(), 0.6f);
    std::fill(in.r.begin(), in.r.end(), -0.2f);
    p->audio_callback(in.channels(), out.channels(), 16);
    EXPECT_EQ(out.l[8], c.want) << c.inputs << " inputs";
    EXPECT_EQ(std::vector<float>(out.l.begin(), out.l.begin() + 8), std::vector<float>(8, 0.0f));
    EXPECT_EQ(out.l, out.r) << c.inputs << " inputs";
  }
}

TEST(HostAudio, MonoHostWritesOnlyItsChannel) {
  auto p = bare_plugin("mono");
  p->num_inputs = 1;
  p->num_outputs = 1;
  p->resume();
  std::vector<float> in(32, 0.5f), out(32, 0.0f), sentinel(32, 7.0f);
  float* ins[2] = {in.data(), sentinel.data()};
  float* outs[2] = {out.data(), sentinel.data()};
  p->audio_callback(ins, outs, 32);
  EXPECT_FLOAT_EQ(out[8], 0.5f);
  EXPECT_EQ(sentinel, std::vector<float>(32, 7.0f));
}

// A prepare that fails is not retried on every block, and nothing escapes.
class FailingPrepare : public VelloxTonequarry {
 public:
  explicit FailingPrepare(const std::string& folder) : VelloxTonequarry(folder) {}
  void prepare(double, int32_t) override {
    ++calls;
    throw std::bad_alloc();
  }
  int calls = 0;
};

TEST(HostAudio, FailedPrepareIsNotRetriedEveryBlock) {
#if defined(TQ_RTSAN)
  GTEST_SKIP() << "throwing from the audio path aborts under RealtimeSanitizer";
#endif
  FailingPrepare p(tq::test::scratch_dir("failing"));
  Stereo in(64), out(64);
  std::fill(in.l.begin(), in.l.end(), 0.5f);
  for (int b = 0; b < 5; ++b) {
    std::fill(out.l.begin(), out.l.end(), 3.0f);
    EXPECT_NO_THROW(p.audio_callback(in.channels(), out.channels(), 64));
    for (float v : out.l) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
  }
  EXPECT_EQ(p.calls, 1);
  EXPECT_TRUE(p.prepared);
}

intptr_t no_time_host(vst2::Effect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }
vst2::TimeInfo g_time{};
intptr_t time_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t value, void*, float) {
  return opcode == vst2::audioMasterGetTime && value == 0x3E00 ? reinterpret_cast<intptr_t>(&g_time) : 0;
}

TEST(HostAudio, BlockTempoIsTheHostsOr120) {
  vst2::Effect effect{};
  struct Case {
    vst2::HostCallback host;
    int32_t flags;
    double tempo;
    double want;
  };
  const Case cases[] = {
      {nullptr, 0, 0.0, 120.0},
      {&no_time_host, 0, 0.0, 120.0},
      {&time_host, vst2::kVstTempoValid, 93.5, 93.5},
      {&time_host, 0, 93.5, 120.0},                    // tempo not valid
      {&time_host, vst2::kVstTempoValid, NAN, 120.0},  // unusable tempo
  };
  for (const Case& c : cases) {
    auto p = bare_plugin("tempo");
    p->effect = &effect;
    p->host_callback = c.host;
    g_time = vst2::TimeInfo{};
    g_time.flags = c.flags;
    g_time.tempo = c.tempo;
    Stereo in(16), out(16);
    p->audio_callback(in.channels(), out.channels(), 16);
    EXPECT_EQ(p->block_tempo(), c.want) << c.tempo;
  }
}

TEST(HostAudio, AudioCallbackNeitherAllocatesNorFrees) {
  auto p = bare_plugin("realtime");
  p->sample_rate = 48000.0;
  p->block_size = 256;
  p->set_plain(mpc::kParamGate, -40.0f);
  p->resume();
  Stereo in(1024), out(1024);
  for (size_t i = 0; i < 1024; ++i) in.l[i] = in.r[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  p->set_program(3);  // the next block resets first
  tq::test::RealtimeScope scope;
  for (const int32_t n : {256, 1, 77, 1024, 256}) p->audio_callback(in.channels(), out.channels(), n);
  p->audio_callback(in.channels(), in.channels(), 300);  // in place
  // A host that changes rate and block size without suspend and resume: the
  // next block prepares inside the callback with the buffers there are, and
  // runs the longer blocks in spans.
  ASSERT_TRUE(p->set_sample_rate(96000.0));
  ASSERT_TRUE(p->set_block_size(4096));
  p->audio_callback(in.channels(), out.channels(), 1024);
  EXPECT_TRUE(p->prepared);
  EXPECT_EQ(p->max_block(), VelloxTonequarry::kDefaultMaxBlock);
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(scope.heap_operations(), 0);
  }
}

}  // namespace
