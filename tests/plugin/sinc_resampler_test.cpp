// SincResampler against an independent numpy construction of its kernel, its
// vector sums against the plain ones, and what it does to a stream: the bypass
// rule, sample counts over long runs at several block sizes and at the extreme
// steps, latency, and the magnitude a sine keeps through a round trip, against the
// kernel's own response.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <vector>

#include "plugin/sinc_resampler.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/support/test_paths.h"

namespace {

using mpc::SincResampler;

std::vector<float> read_floats(const std::string& relative) {
  std::ifstream in(tq::test::data_path(relative), std::ios::binary | std::ios::ate);
  std::vector<float> v(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  if (!in) ADD_FAILURE() << "cannot read " << relative;
  return v;
}

TEST(SincResampler, TableMatchesNumpy) {
  for (const auto& [in, out] : {std::pair{44100, 48000}, {48000, 44100}, {96000, 48000}, {48000, 96000}}) {
    const std::vector<float> want =
        read_floats("engine/sinc_table_" + std::to_string(in) + "_" + std::to_string(out) + ".f32");
    ASSERT_EQ(want.size(), 129u * 32u);
    SincResampler r;
    r.prepare(64, in, out);
    for (int j = 0; j <= 128; ++j) {
      for (int k = 0; k < 32; ++k) {
        const float w = want[static_cast<size_t>(j * 32 + k)];
        ASSERT_NEAR(r.row(j)[k], w, 2e-8f + 1e-6f * std::fabs(w)) << in << "->" << out << " row " << j << " tap " << k;
      }
    }
  }
}

// Call by call against numpy's run of the same arithmetic: blocks of 1 to 300,
// output limits that stop it early, its buffer filling up and dropping input.
TEST(SincResampler, StreamMatchesNumpy) {
  for (const auto& [in, out] : {std::pair{44100, 48000}, {48000, 44100}}) {
    const std::string name = "engine/sinc_stream_" + std::to_string(in) + "_" + std::to_string(out);
    const auto calls = tq::test::read_table(name + ".txt");
    const std::vector<float> data = read_floats(name + ".f32");
    size_t total_in = 0;
    for (const auto& c : calls) total_in += static_cast<size_t>(c[0]);
    ASSERT_EQ(calls.size(), 40u);
    SincResampler r;
    r.prepare(300, in, out);
    const float* x = data.data();
    const float* want = data.data() + total_in;
    std::vector<float> y(400);
    for (size_t i = 0; i < calls.size(); ++i) {
      const auto count = static_cast<int32_t>(calls[i][0]);
      const int32_t produced = r.process(x, count, y.data(), static_cast<int32_t>(calls[i][1]));
      ASSERT_EQ(produced, static_cast<int32_t>(calls[i][2])) << in << "->" << out << " call " << i;
      for (int32_t k = 0; k < produced; ++k)
        ASSERT_NEAR(y[static_cast<size_t>(k)], want[k], 1e-6f) << "call " << i << " " << k;
      x += count;
      want += produced;
    }
    ASSERT_EQ(want, data.data() + data.size());
  }
}

TEST(SincResampler, VectorSumsAgreeWithPlainSums) {
  SincResampler r;
  r.prepare(64, 44100.0, 48000.0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(40);
  for (int trial = 0; trial < 200; ++trial) {
    for (float& v : x) v = d(rng);
    const int j = trial % 128;
    float a, b, a0, b0;
    SincResampler::row_sums(r.row(j), x.data() + trial % 8, a, b);
    SincResampler::row_sums_scalar(r.row(j), x.data() + trial % 8, a0, b0);
    // Sums of 32 products of magnitude below 1: a few float roundings apart.
    EXPECT_NEAR(a, a0, 4e-6f);
    EXPECT_NEAR(b, b0, 4e-6f);
  }
}

// Whether to resample is one decision from host / model: at 47904.048 Hz both
// sides run (host / model = 1.0020024) though the output side's own step is
// within 0.2 %; at 48096.19 Hz both are skipped though the output side's is not.
TEST(SincResampler, StepAndBypassRule) {
  struct Case {
    double host, model;
    bool resample;
  };
  for (const Case c : {Case{44100, 48000, true}, Case{48000, 44100, true}, Case{48000, 48090, false},
                       Case{48090, 48000, false}, Case{48000, 48000, false}, Case{96000, 48000, true},
                       Case{48095, 48000, false}, Case{48097, 48000, true}, Case{48000, 47904.048, true},
                       Case{48000, 47904.2, false}, Case{48000, 48096.19, false}, Case{48000, 48096.2, true}}) {
    EXPECT_EQ(mpc::resampling_needed(c.host, c.model), c.resample) << c.host << " / " << c.model;
    SincResampler r;
    r.prepare(64, c.host, c.model);
    EXPECT_DOUBLE_EQ(r.step(), c.host / c.model);
  }
  SincResampler r;
  r.prepare(64, 44100, 48000);
  EXPECT_DOUBLE_EQ(r.step(), 0.91875);
}

// Every input sample comes out: after N inputs the resampler has emitted
// ceil(N / step) samples, whatever the block size, as long as the caller lets it
// emit what it has.
TEST(SincResampler, NoSampleIsLostAtAnyBlockSize) {
  for (const auto& [in, out] :
       {std::pair{44100.0, 48000.0}, {48000.0, 44100.0}, {96000.0, 48000.0}, {48000.0, 96000.0}}) {
    for (const int block : {37, 64, 256, 1024}) {
      SincResampler r;
      r.prepare(block, in, out);
      const int max_out = static_cast<int>(std::ceil(block * out / in)) + 64;
      std::vector<float> x(static_cast<size_t>(block), 0.25f), y(static_cast<size_t>(max_out));
      const long total_in = static_cast<long>(10 * in);
      long fed = 0, emitted = 0;
      while (fed < total_in) {
        const int n = static_cast<int>(std::min<long>(block, total_in - fed));
        emitted += r.process(x.data(), n, y.data(), max_out);
        fed += n;
      }
      const double want = std::ceil(static_cast<double>(total_in) / (in / out));
      EXPECT_NEAR(static_cast<double>(emitted), want, 1.0) << in << "->" << out << " block " << block;
    }
  }
}

// The steps of every rate pair the engine accepts (host 1 Hz to 768 kHz, models 8
// to 192 kHz), and one far beyond: a step longer than the buffer skips input
// not yet received instead of waiting for room that never comes, and none
// overflows the read position. Each still emits ceil(N / step) for N inputs.
TEST(SincResampler, ExtremeStepsNeitherWedgeNorOverflow) {
  struct Case {
    double in, out;
    int32_t max_in, max_out;
    long total;
  };
  const Case cases[] = {
      {768000, 8000, 16, 80, 768000},        // input side, fastest host, slowest model
      {8000, 768000, 80, 8000, 8000},        // output side of that pair
      {100, 192000, 512, 1 << 20, 1000},     // input side at a 100 Hz host
      {192000, 100, 1 << 20, 576, 1920000},  // output side, step 1920
      {192000, 1, 1 << 20, 576, 3840000},    // output side at a 1 Hz host: step 192000
      {48000, 1e-5, 64, 64, 100000},         // step 4.8e9: no such model loads
  };
  for (const Case& c : cases) {
    SincResampler r;
    r.prepare(c.max_in, c.in, c.out);
    std::vector<float> x(static_cast<size_t>(c.max_in), 0.25f), y(static_cast<size_t>(c.max_out));
    long fed = 0, emitted = 0;
    while (fed < c.total) {
      const auto n = static_cast<int32_t>(std::min<long>(c.max_in, c.total - fed));
      const int32_t got = r.process(x.data(), n, y.data(), c.max_out);
      for (int32_t i = 0; i < got; ++i) ASSERT_TRUE(std::isfinite(y[static_cast<size_t>(i)]));
      emitted += got;
      fed += n;
    }
    const double want = std::ceil(static_cast<double>(c.total) / (c.in / c.out));
    EXPECT_NEAR(static_cast<double>(emitted), want, 1.0) << c.in << "->" << c.out;
  }
}

// A reset forgets input still to be skipped: after one, a resampler stepping past
// its buffer (480 at a 100 Hz host under a 48 kHz model) gives what a fresh one
// gives for the same input.
TEST(SincResampler, ResetForgetsTheInputStillToSkip) {
  std::vector<float> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
  SincResampler used, fresh;
  used.prepare(64, 48000, 100);
  fresh.prepare(64, 48000, 100);
  std::vector<float> y(8), want(8);
  for (int call = 0; call < 3; ++call) used.process(x.data(), 64, y.data(), 8);  // far past its buffer
  used.reset();
  for (int call = 0; call < 30; ++call) {
    const int32_t got = used.process(x.data(), 64, y.data(), 8);
    ASSERT_EQ(got, fresh.process(x.data(), 64, want.data(), 8)) << call;
    for (int32_t i = 0; i < got; ++i) EXPECT_EQ(y[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << call;
  }
}

// 16 samples of the input rate: an impulse at input sample p comes out centred at
// output time (p + 16) / step.
TEST(SincResampler, DelaysBySixteenInputSamples) {
  SincResampler same;
  same.prepare(64, 48000, 48000);
  std::vector<float> x(64, 0.0f), y(128, 0.0f);
  x[5] = 1.0f;
  ASSERT_EQ(same.process(x.data(), 64, y.data(), 128), 64);
  // The 0.94 cutoff spreads the impulse symmetrically around input 5 + 16.
  for (int i = 0; i < 64; ++i) EXPECT_LE(std::fabs(y[static_cast<size_t>(i)]), y[21]) << i;
  for (int k = 1; k <= 15; ++k) EXPECT_NEAR(y[static_cast<size_t>(21 - k)], y[static_cast<size_t>(21 + k)], 1e-6f) << k;

  // 44.1 -> 48 kHz: the peak of an impulse at input 100 sits at input time 116,
  // output time 116 / 0.91875 = 126.26.
  SincResampler up;
  up.prepare(512, 44100, 48000);
  std::vector<float> xi(512, 0.0f), yo(700, 0.0f);
  xi[100] = 1.0f;
  const int m = up.process(xi.data(), 512, yo.data(), 700);
  ASSERT_GT(m, 140);
  int peak = 0;
  for (int i = 0; i < m; ++i)
    peak = std::fabs(yo[static_cast<size_t>(i)]) > std::fabs(yo[static_cast<size_t>(peak)]) ? i : peak;
  EXPECT_EQ(peak, 126);
}

// 44.1 -> 48 -> 44.1 kHz: a sine keeps the magnitude of the two kernels' responses
// as numpy computes them, flat up to 15 kHz and rolling off towards 0.9 x 22.05 kHz.
TEST(SincResampler, RoundTripMagnitudeFollowsTheKernel) {
  const auto rows = tq::test::read_table("engine/resampler_gain.txt");
  ASSERT_EQ(rows.size(), 14u);
  for (size_t i = 0; i < 7; ++i) {
    const double hz = rows[i][2];
    const double want = rows[i][3] * rows[i + 7][3];
    SincResampler up, down;
    up.prepare(256, 44100, 48000);
    down.prepare(400, 48000, 44100);
    const size_t total = 44100;
    std::vector<float> out;
    std::vector<float> x(256), mid(400), y(400);
    for (size_t pos = 0; pos < total; pos += 256) {
      for (size_t k = 0; k < 256; ++k)
        x[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * double(pos + k) / 44100.0));
      const int m = up.process(x.data(), 256, mid.data(), 400);
      const int n = down.process(mid.data(), m, y.data(), 400);
      out.insert(out.end(), y.begin(), y.begin() + n);
    }
    ASSERT_GT(out.size(), total - 100);
    const double got = tq::test::sine_amplitude(out, 2000, out.size(), hz / 44100.0) / 0.5;
    EXPECT_NEAR(got, want, 2e-3) << hz << " Hz";
  }
}

}  // namespace
