// Impulse responses from ".wav" files: the loader's WAV road into nam::Linear,
// checked against numpy and scipy (tools/gen_ir_fixtures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/linear.h"
#include "engine/nam_file.h"
#include "engine/wav_reader.h"
#include "tests/engine/ir_reference.h"
#include "tests/support/test_paths.h"

namespace {

using tq::test::Signal;

Signal read_signal(const std::string& name) {
  const auto wav = nam::read_wav_impulse_response(tq::test::data_path("ir/" + name));
  return Signal(wav.samples.begin(), wav.samples.end());
}

TEST(LinearWav, AnyLetterCaseOfTheExtensionLoadsAnImpulseResponse) {
  const std::string dir = tq::test::scratch_dir("linear_wav_case");
  for (const char* name : {"cab.wav", "CAB.WAV", "Cab.Wav"}) {
    const std::string path = dir + "/" + name;
    std::filesystem::copy_file(tq::test::data_path("ir/ir_short_pcm16.wav"), path,
                               std::filesystem::copy_options::overwrite_existing);
    auto model = nam::load_model_from_path(path);
    auto* linear = dynamic_cast<nam::Linear*>(model.get());
    ASSERT_NE(linear, nullptr) << name;
    EXPECT_EQ(linear->receptive_field(), 600);
    EXPECT_EQ(linear->expected_sample_rate(), 48000.0);
    EXPECT_EQ(linear->in_channels(), 1);
    EXPECT_EQ(linear->out_channels(), 1);
  }
}

// sox's 24-bit extensible stereo file: left channel to output 0, right to 1.
TEST(LinearWav, StereoSoxFileFeedsOneChannelPerOutput) {
  auto model = nam::load_model_from_path(tq::test::data_path("ir/ir_stereo_sox.wav"));
  ASSERT_EQ(model->in_channels(), 1);
  ASSERT_EQ(model->out_channels(), 2);
  const Signal x = read_signal("input.wav");
  const Signal left = read_signal("expected_stereo_left.wav");
  const auto ir = nam::read_wav_impulse_response(tq::test::data_path("ir/ir_stereo_sox.wav"));
  const std::vector<float> right_taps(ir.samples.begin() + 2500, ir.samples.end());
  Signal right(x.size(), 0.0);
  tq::test::add_convolution(x, right_taps, right);
  for (int block : {64, 37}) {
    model->Reset(48000.0, block);
    const auto out = tq::test::run_in_blocks(*model, {x}, block);
    EXPECT_LE(tq::test::max_abs_diff(out[0], left), 2e-6 * tq::test::max_abs(left)) << block;
    EXPECT_LE(tq::test::max_abs_diff(out[1], right), 2e-6 * tq::test::max_abs(right)) << block;
  }
}

// A smooth low-pass made at 48 kHz keeps scipy's magnitude response below its
// cutoff after resampling to another processing rate.
TEST(LinearWav, ResampledLowPassKeepsItsPassband) {
  std::vector<std::pair<double, double>> reference;
  std::ifstream f(tq::test::data_path("ir/lowpass_response.txt"));
  for (double hz, mag; f >> hz >> mag;) reference.push_back({hz, mag});
  ASSERT_EQ(reference.size(), 31u);
  auto model = nam::load_model_from_path(tq::test::data_path("ir/lowpass.wav"));
  auto& linear = dynamic_cast<nam::Linear&>(*model);
  for (double rate : {96000.0, 88200.0, 44100.0}) {
    linear.Reset(rate, 64);
    const auto& taps = linear.active_responses()[0];
    for (const auto& [hz, mag] : reference) {
      std::complex<double> sum = 0.0;
      for (size_t n = 0; n < taps.size(); ++n)
        sum += static_cast<double>(taps[n]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(n) / rate);
      // Within 0.05 dB: interpolation at an uneven ratio moves the DC gain a little.
      EXPECT_NEAR(20.0 * std::log10(std::abs(sum) / mag), 0.0, 0.05) << rate << " Hz rate, " << hz << " Hz";
    }
  }
}

// Every length at which the convolution plan changes, against numpy.convolve and
// scipy.signal.fftconvolve of the same WAV data, for every host block size and
// channel layout. The reference holds every 11th output sample (the generator's
// stride): each tap still meets each reference sample range many times, and the
// stride meets every phase of every block.
TEST(LinearWav, PlanBoundariesMatchNumpyForEveryBlockAndLayout) {
  constexpr size_t kStride = 11;
  const auto ir = nam::read_wav_impulse_response(tq::test::data_path("ir/boundary_ir.wav"));
  const auto input = nam::read_wav_impulse_response(tq::test::data_path("ir/boundary_input.wav"));
  ASSERT_EQ(ir.channels, 2);
  ASSERT_EQ(input.channels, 2);
  const size_t ir_frames = ir.samples.size() / 2;
  const size_t in_frames = input.samples.size() / 2;
  auto taps = [&](int channel, int length) {
    const auto first = ir.samples.begin() + static_cast<std::ptrdiff_t>(channel * ir_frames);
    return std::vector<float>(first, first + length);
  };

  struct Layout {
    int in, out;
  };
  struct Case {
    int length;
    std::vector<int> blocks;  // 0: one block longer than the engine's ring
    std::vector<Layout> layouts;
    nam::linear::LinearImplementation implementation = nam::linear::LinearImplementation::automatic;
  };
  const std::vector<Layout> all = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
#if defined(__arm__) || defined(__aarch64__)
  // Emulated Arm is about thirty times slower: fewer blocks at each length.
  const std::vector<int> blocks = {7, 0};
  const std::vector<int> long_blocks = {128};
#else
  const std::vector<int> blocks = {1, 7, 128, 1000, 0};
  const std::vector<int> long_blocks = {1, 7, 128, 1000, 0};
#endif
  std::vector<Case> cases;
  for (int length : {1024, 1025, 2048, 2049, 4096, 4097, 8192, 8193}) cases.push_back({length, blocks, all});
  for (int length : {48000, 48001}) cases.push_back({length, long_blocks, all});
  // The FFT engine forced on the longest direct-path length: the first profile row's plan.
  cases.push_back({1024, blocks, all, nam::linear::LinearImplementation::partitioned_fft});

  for (const auto& c : cases) {
    // Rows: input channel a through response channel b, at (a, b) = 00, 01, 10, 11.
    const size_t full = in_frames + static_cast<size_t>(c.length) - 1;
    const size_t per_row = (full + kStride - 1) / kStride;
    std::ifstream f(tq::test::data_path("ir/boundary_" + std::to_string(c.length) + ".f32"), std::ios::binary);
    std::vector<float> rows(4 * per_row);
    f.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size() * sizeof(float)));
    ASSERT_EQ(static_cast<size_t>(f.gcount()), rows.size() * sizeof(float)) << c.length;
    auto row = [&](int a, int b) { return rows.data() + (2 * a + b) * per_row; };

    for (const Layout& layout : c.layouts) {
      const int pairs = std::max(layout.in, layout.out);
      const int responses = layout.in == layout.out ? 1 : pairs;
      std::vector<float> weights;
      for (int r = 0; r < responses; ++r) {
        const auto h = taps(r, c.length);
        weights.insert(weights.end(), h.begin(), h.end());
      }
      // Input padded with silence so the whole tail of every response comes out.
      std::vector<Signal> in;
      for (int ch = 0; ch < layout.in; ++ch) {
        Signal x(full, 0.0);
        for (size_t t = 0; t < in_frames; ++t) x[t] = input.samples[ch * in_frames + t];
        in.push_back(std::move(x));
      }
      // Expected output o: the sum of its pairs' rows.
      std::vector<std::vector<double>> want(static_cast<size_t>(layout.out), std::vector<double>(per_row, 0.0));
      for (int i = 0; i < pairs; ++i) {
        const float* src = row(layout.in == 1 ? 0 : i, responses == 1 ? 0 : i);
        for (size_t k = 0; k < per_row; ++k) want[layout.out == 1 ? 0 : i][k] += src[k];
      }

      std::vector<Signal> first;
      for (int block : c.blocks) {
        nam::Linear model(layout.in, layout.out, c.length, false, weights, c.implementation, 48000.0);
        const int n = block != 0 ? block : (model.engine() ? model.engine()->ring_length() + 1 : 1500);
        SCOPED_TRACE("length " + std::to_string(c.length) + (model.engine() ? " fft" : " direct") + " layout " +
                     std::to_string(layout.in) + "/" + std::to_string(layout.out) + " block " + std::to_string(n));
        ASSERT_EQ(model.engine() != nullptr,
                  c.length > 1024 || c.implementation == nam::linear::LinearImplementation::partitioned_fft);
        model.Reset(48000.0, n);
        const auto out = tq::test::run_in_blocks(model, in, n);
        for (int o = 0; o < layout.out; ++o) {
          double peak = 0.0, worst = 0.0;
          for (size_t k = 0; k < per_row; ++k) {
            peak = std::max(peak, std::abs(want[o][k]));
            worst = std::max(worst, std::abs(out[o][k * kStride] - want[o][k]));
          }
          EXPECT_LE(worst, 2e-6 * peak) << "output " << o;
          // Block boundaries only regroup the same float operations.
          if (!first.empty()) {
            EXPECT_EQ(tq::test::max_abs_diff(out[o], first[o]), 0.0) << "output " << o;
          }
        }
        if (first.empty()) first = out;
      }
    }
  }
}

}  // namespace
