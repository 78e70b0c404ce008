// The A2 fast model: weight stream, block sizing, prewarm memo, the kernel's
// arithmetic and its rings against a plain reference, and the no-allocation rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/realtime_scope.h"
#include "tests/wavenet/a2_test_support.h"
#include "wavenet/a2_fast_model.h"

namespace {

using nam::DSP;
using nam::a2::A2FastModel;

template <int Ch>
std::unique_ptr<A2FastModel<Ch>> make(std::vector<float> w) {
  return std::make_unique<A2FastModel<Ch>>(std::move(w), 48000.0);
}

std::unique_ptr<DSP> make_dsp(int ch, std::vector<float> w) {
  if (ch == 8) return make<8>(std::move(w));
  return make<3>(std::move(w));
}

std::vector<double> run(DSP& m, const std::vector<double>& in, int chunk) {
  std::vector<double> out(in.size(), 0.0);
  for (size_t off = 0; off < in.size(); off += static_cast<size_t>(chunk)) {
    const int n = static_cast<int>(std::min(in.size() - off, static_cast<size_t>(chunk)));
    double* ip = const_cast<double*>(in.data() + off);
    double* op = out.data() + off;
    m.process(&ip, &op, n);
  }
  return out;
}

std::vector<double> noise(size_t n, uint32_t seed, double amp = 0.5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-amp, amp);
  std::vector<double> v(n);
  for (auto& s : v) s = d(rng);
  return v;
}

std::string error_of(int ch, std::vector<float> w) {
  try {
    make_dsp(ch, std::move(w));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(A2FastModel, WeightStreamLengths) {
  struct Case {
    int ch;
    int delta;
    const char* error;
  };
  const Case cases[] = {
      {3, 0, ""},
      {8, 0, ""},
      {3, -1, "A2FastModel: weight stream exhausted"},
      {8, -1, "A2FastModel: weight stream exhausted"},
      {3, 1, "A2FastModel: weight stream has 1 trailing bytes"},
      {8, 5, "A2FastModel: weight stream has 5 trailing bytes"},
      {3, -1871, "A2FastModel: weight stream exhausted"},
  };
  EXPECT_EQ(a2test::weight_count(3), 1871);
  EXPECT_EQ(a2test::weight_count(8), 12146);
  for (const Case& c : cases) {
    const int n = a2test::weight_count(c.ch) + c.delta;
    EXPECT_EQ(error_of(c.ch, std::vector<float>(static_cast<size_t>(n), 0.01f)), c.error) << c.ch << " " << c.delta;
  }
}

TEST(A2FastModel, BlockSizeAndBaseFields) {
  auto m = make<3>(std::vector<float>(1871, 0.0f));
  EXPECT_EQ(m->block_size(), 256);
  EXPECT_EQ(m->max_buffer_size(), 0);
  EXPECT_EQ(m->in_channels(), 1);
  EXPECT_EQ(m->out_channels(), 1);
  EXPECT_EQ(m->expected_sample_rate(), 48000.0);
  EXPECT_TRUE(m->prewarm_is_exact());
  EXPECT_EQ(m->prewarm_samples(), 6347);
  EXPECT_EQ(make<8>(std::vector<float>(12146, 0.0f))->prewarm_samples(), 6347);
  const int sizes[][2] = {{1, 1}, {255, 255}, {256, 256}, {4096, 256}, {0, 256}, {-5, 256}};
  for (const auto& s : sizes) {
    m->set_max_buffer_size(s[0]);
    EXPECT_EQ(m->block_size(), s[1]) << s[0];
    EXPECT_EQ(m->max_buffer_size(), s[0]);
  }
  // Block 256: layer rings of 512, 1024 or 2048 frames, head ring of 512.
  m->set_max_buffer_size(256);
  EXPECT_EQ(m->state().layers[0].history_size, 512);
  EXPECT_EQ(m->state().layers[5].history_size, 1024);
  EXPECT_EQ(m->state().layers[6].history_size, 2048);
  EXPECT_EQ(m->state().history_size, 512);
}

TEST(A2FastModel, LongCallsAreCutIntoKernelBlocks) {
  auto m = make<8>(a2test::random_weights(8, 1));
  const auto in = noise(1000, 2);
  const long before = m->kernel_calls();
  run(*m, in, 1000);
  EXPECT_EQ(m->kernel_calls() - before, 4);  // 256, 256, 256, 232
  std::vector<double> none(1);
  double* ip = none.data();
  double* op = none.data();
  m->process(&ip, &op, 0);
  m->process(&ip, &op, -3);
  EXPECT_EQ(m->kernel_calls() - before, 4);
}

// All weights zero but head bias b and scale g: every sample is g * b.
TEST(A2FastModel, HeadBiasAndScaleOnly) {
  for (int ch : {3, 8}) {
    std::vector<float> w(static_cast<size_t>(a2test::weight_count(ch)), 0.0f);
    w[w.size() - 2] = 0.75f;
    w[w.size() - 1] = -2.0f;
    auto m = make_dsp(ch, w);
    for (double s : run(*m, noise(300, 3), 300)) EXPECT_EQ(s, static_cast<double>(-2.0f * 0.75f)) << ch;
  }
}

// Only layer 0's mixin and the head's newest tap on channel 0 are set: the output
// is the activated input, so negatives are scaled by 0.01 and zero stays zero.
TEST(A2FastModel, LeakyReluOnThePath) {
  for (int ch : {3, 8}) {
    std::vector<float> w(static_cast<size_t>(a2test::weight_count(ch)), 0.0f);
    // Offset of layer 0's mixin: rechannel, conv taps, conv bias.
    const size_t mixin0 = static_cast<size_t>(ch + ch * ch * 6 + ch);
    w[mixin0] = 1.0f;  // channel 0 of layer 0 sees the raw input
    const size_t head = w.size() - 2 - static_cast<size_t>(16 * ch);
    w[head + 15] = 1.0f;  // channel 0, newest tap
    w[w.size() - 1] = 1.0f;
    auto m = make_dsp(ch, w);
    const std::vector<double> in = {0.5, -0.5, 0.0, -2.0, 1e300, -1e300};
    const auto out = run(*m, in, 6);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], static_cast<double>(0.01f * -0.5f));
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], static_cast<double>(0.01f * -2.0f));
    // 1e300 becomes inf in float; the zero weights of the other channels turn it
    // into NaN (0 * inf), which then reaches the output.
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_TRUE(std::isnan(out[5]));
  }
}

// Random block lengths over many ring wraps, against the plain reference.
// `portable` drives the kernel directly on a copy of the model's state with the
// AVX2 code turned off, so both 8-channel versions meet the reference on x86.
template <int Ch>
void ring_against_reference(int max_buffer, uint32_t seed, int frames, bool portable = false) {
  const auto w = a2test::random_weights(Ch, seed);
  auto m = make<Ch>(w);
  m->set_max_buffer_size(max_buffer);
  nam::a2::A2State<Ch> state = m->state();
  state.avx2_fma = false;
  a2test::Reference ref(Ch, w);
  const auto in = noise(static_cast<size_t>(frames), seed + 100, 0.8);
  std::vector<double> out(in.size());
  std::mt19937 rng(seed + 200);
  // Calls to process may exceed the block; the kernel takes at most a block.
  const int longest = portable ? m->block_size() : m->block_size() + m->block_size() / 2;
  std::uniform_int_distribution<int> len(1, longest);
  size_t off = 0;
  while (off < in.size()) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(len(rng)), in.size() - off));
    double* ip = const_cast<double*>(in.data() + off);
    double* op = out.data() + off;
    if (portable) {
      nam::a2::process_block<Ch>(state, ip, op, n);
    } else {
      m->process(&ip, &op, n);
    }
    off += static_cast<size_t>(n);
  }
  double worst = 0.0, peak = 0.0;
  for (size_t t = 0; t < in.size(); ++t) {
    const double r = ref.step(in[t]);
    peak = std::max(peak, std::fabs(r));
    worst = std::max(worst, std::fabs(r - out[t]));
    ASSERT_NEAR(out[t], r, 1e-4 * (1.0 + std::fabs(r))) << "frame " << t << " block " << max_buffer;
  }
  EXPECT_GT(peak, 0.05);  // the network is not trivially silent
}

TEST(A2FastModel, RingsMatchReferenceOverRandomBlocks3) {
  ring_against_reference<3>(256, 11, 14000);
  ring_against_reference<3>(97, 12, 9000);
  ring_against_reference<3>(1, 13, 3000);
}

TEST(A2FastModel, RingsMatchReferenceOverRandomBlocks8) {
  ring_against_reference<8>(256, 21, 12000);
  ring_against_reference<8>(37, 22, 5000);
}

TEST(A2FastModel, PortableKernelMatchesReference8) {
  ring_against_reference<8>(256, 23, 8000, true);
  ring_against_reference<8>(61, 24, 4000, true);
}

TEST(A2FastModel, OneBlockEqualsSingleFrames) {
  for (int ch : {3, 8}) {
    const auto w = a2test::random_weights(ch, 5);
    auto a = make_dsp(ch, w);
    auto b = make_dsp(ch, w);
    const auto in = noise(512, 6);
    const auto whole = run(*a, in, 256);
    const auto single = run(*b, in, 1);
    for (size_t t = 0; t < in.size(); ++t) EXPECT_NEAR(whole[t], single[t], 1e-5 * (1 + std::fabs(whole[t]))) << ch;
  }
}

// Every kernel call of four frames or more runs the same fused arithmetic per
// frame, whatever vector grouping the split leaves, so the bits do not depend
// on it. (Calls of up to three frames take other chains on some targets.)
TEST(A2FastModel, SplitsOfFourFramesOrMoreGiveTheSameBits) {
  for (int ch : {3, 8}) {
    const auto w = a2test::random_weights(ch, 31);
    auto whole = make_dsp(ch, w);
    auto split = make_dsp(ch, w);
    whole->Reset(48000.0, 256);
    split->Reset(48000.0, 256);
    const auto in = noise(3000, 32);
    const auto expected = run(*whole, in, 64);
    std::vector<double> out(in.size());
    std::mt19937 rng(33);
    std::uniform_int_distribution<int> len(4, 101);
    for (size_t off = 0; off < in.size();) {
      size_t n = static_cast<size_t>(len(rng));
      if (in.size() - off < n + 4) n = in.size() - off;
      double* ip = const_cast<double*>(in.data() + off);
      double* op = out.data() + off;
      split->process(&ip, &op, static_cast<int>(n));
      off += n;
    }
    for (size_t t = 0; t < in.size(); ++t) ASSERT_EQ(out[t], expected[t]) << ch << " frame " << t;
  }
}

// A constant input held for the prewarm length settles to a constant output.
TEST(A2FastModel, ConstantInputSettles) {
  auto m = make<8>(a2test::random_weights(8, 7));
  std::vector<double> in(6347 + 600, 0.3);
  const auto out = run(*m, in, 200);
  for (size_t t = 6347; t < out.size(); ++t) ASSERT_NEAR(out[t], out[6346], 1e-6 * (1 + std::fabs(out[6346]))) << t;
  EXPECT_NE(out[0], out[6346]);
}

TEST(A2FastModel, PrewarmMemo) {
  for (int ch : {3, 8}) {
    auto m = make_dsp(ch, a2test::random_weights(ch, 9));
    auto calls = [&]() -> std::int64_t {
      return ch == 8 ? static_cast<A2FastModel<8>&>(*m).kernel_calls()
                     : static_cast<A2FastModel<3>&>(*m).kernel_calls();
    };
    const auto probe = noise(300, 10);
    double first = 0, second = 0;
    m->prewarm_with_buffers(nullptr, &first);  // size 0 -> 4096 -> blocks of 256
    EXPECT_EQ(m->max_buffer_size(), 4096);
    EXPECT_EQ(calls(), 25);
    const auto after_full = run(*m, probe, 300);
    m->prewarm_with_buffers(nullptr, &second);
    EXPECT_EQ(calls(), 25 + 2);  // only the probe ran
    EXPECT_EQ(first, second);
    EXPECT_EQ(run(*m, probe, 300), after_full);
    EXPECT_EQ(calls(), 25 + 4);

    // Another seed runs the full path and replaces the memo.
    const double seed = 0.25;
    double third = 0;
    m->prewarm_with_buffers(&seed, &third);
    EXPECT_EQ(calls(), 25 + 4 + 25);
    EXPECT_NE(third, first);
    // A resize clears the rings; the remembered seed refills them from the memo.
    m->set_max_buffer_size(64);
    double fourth = 0;
    m->prewarm_with_buffers(&seed, &fourth);
    m->prewarm_with_buffers(&seed, nullptr);
    EXPECT_EQ(calls(), 25 + 4 + 25);
    EXPECT_EQ(fourth, third);
    std::vector<double> held(128, seed);
    for (double s : run(*m, held, 64)) EXPECT_NEAR(s, third, 1e-6 * (1 + std::fabs(third)));
    // Reset with prewarm-on-reset: the default seed 0.0 is no longer remembered.
    m->Reset(48000.0, 128);
    EXPECT_EQ(calls(), 25 + 4 + 25 + 2 + (6347 + 127) / 128);
  }
}

TEST(A2FastModel, ProcessAllocatesNothing) {
  for (int ch : {3, 8}) {
    auto m = make_dsp(ch, a2test::random_weights(ch, 4));
    m->Reset(48000.0, 256);
    const auto in = noise(1500, 8);
    std::vector<double> out(in.size());
    double* ip = const_cast<double*>(in.data());
    double* op = out.data();
    tq::test::RealtimeScope scope;
    for (int n : {1, 2, 3, 4, 64, 255, 256, 700}) m->process(&ip, &op, n);
    if (tq::test::counts_heap_operations()) {
      EXPECT_EQ(scope.heap_operations(), 0) << ch;
    }
  }
}

}  // namespace
