// Impulse responses from ".wav" files: the loader's WAV road into nam::Linear,
// checked against numpy and scipy (tools/gen_ir_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

}  // namespace
