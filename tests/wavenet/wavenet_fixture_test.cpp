// WaveNet documents against outputs of an independent PyTorch implementation
// (tools/gen_wavenet_fixtures.py), through the real loader and through tq-render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"
#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"

namespace {

// Plays recorded input through WaveNet models and compares the result with stored reference
// samples, first in process and then through the command-line renderer. Raw float files supply
// input and reference, run_model or the tool produces the output, and expect_close judges it
// relative to the reference's peak. Both routes use blocks of 64 and 37 frames, so the output may
// not depend on how the input is cut up.
std::vector<float> read_f32(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Integer division ignores up to three stray bytes at the end of the file.
  std::vector<float> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(&bytes[i * 4]);
    // Bytes are joined low byte first, whatever the host's order: 00 00 80 3F gives 0x3F800000,
    // which is 1.0f. The top byte is cast first because shifting it as an int could reach the sign
    // bit.
    const std::uint32_t u = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::memcpy(&values[i], &u, 4);
  }
  return values;
}

// Writes a mono 32-bit float WAV with a 44-byte header. Float samples reach the tool without the
// rounding an integer format would add.
void write_float_wav(const std::string& path, const std::vector<float>& samples, std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
  };
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. With 100 samples it is 436.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(rate);
  // Bytes per second: one channel of 4 bytes, so 48000 gives 192000.
  u32(rate * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(data_bytes);
  for (float s : samples) {
    std::uint32_t u;
    std::memcpy(&u, &s, 4);
    u32(u);
  }
}

// Runs a model over the input in blocks of `block` frames after a Reset that
// prewarms it (the references start from the steady state of silence).
std::vector<float> run_model(nam::DSP& model, const std::vector<float>& input, int block) {
  // Has to come before Reset, which is the call that does the prewarming.
  model.set_prewarm_on_reset(true);
  model.Reset(48000.0, block);
  std::vector<double> in(static_cast<size_t>(block)), out(static_cast<size_t>(block));
  double* in_ptr = in.data();
  double* out_ptr = out.data();
  std::vector<float> result;
  for (size_t start = 0; start < input.size(); start += static_cast<size_t>(block)) {
    // The last block may be shorter: 100 frames in blocks of 37 run as 37, 37 and 26.
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - start));
    for (int t = 0; t < n; ++t) in[static_cast<size_t>(t)] = input[start + static_cast<size_t>(t)];
    model.process(&in_ptr, &out_ptr, n);
    for (int t = 0; t < n; ++t) result.push_back(static_cast<float>(out[static_cast<size_t>(t)]));
  }
  return result;
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  float peak = 0.0f;
  for (float v : want) peak = std::max(peak, std::fabs(v));
  // A silent reference would make the allowed difference zero and the comparison meaningless.
  ASSERT_GT(peak, 0.0f);
  float worst = 0.0f;
  size_t at = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const float d = std::fabs(got[i] - want[i]);
    // The strict comparison keeps the first frame at which the worst difference occurs.
    if (d > worst) {
      worst = d;
      at = i;
    }
  }
  // The limit scales with the signal: a peak of 0.5 allows 0.000005.
  EXPECT_LE(worst, 1e-5f * peak) << what << ": worst difference " << worst << " at frame " << at << " (peak " << peak
                                 << ")";
}

class WaveNetFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(WaveNetFixture, MatchesPyTorchInBlocksOf64And37) {
  const std::string base = tq::test::data_path(std::string("wavenet/") + GetParam());
  const std::vector<float> input = read_f32(base + ".input.f32");
  const std::vector<float> want = read_f32(base + ".output.f32");
  std::unique_ptr<nam::DSP> model = nam::load_model_from_path(base + ".nam");
  // The same model object serves both block sizes, so the Reset in run_model must clear what the
  // first run left behind.
  for (int block : {64, 37}) expect_close(run_model(*model, input, block), want, "block " + std::to_string(block));
}

// Each name stands for three files with the endings .nam, .input.f32 and .output.f32.
INSTANTIATE_TEST_SUITE_P(Fixtures, WaveNetFixture,
                         ::testing::Values("one_array_tanh", "standard", "gated", "gated_wide", "head1x1", "film",
                                           "condition"));

TEST(WaveNetRender, TqRenderMatchesPyTorch) {
  const std::string tool = tq::test::binary_dir() + "/tq-render";
  // The tool is a separate program, so its absence skips the test instead of failing it.
  if (!std::ifstream(tool).good()) GTEST_SKIP() << "tq-render is not built";
  const std::string dir = tq::test::scratch_dir("wavenet_render");
  for (const char* name : {"standard", "condition"}) {
    const std::string base = tq::test::data_path(std::string("wavenet/") + name);
    const std::vector<float> input = read_f32(base + ".input.f32");
    const std::vector<float> want = read_f32(base + ".output.f32");
    const std::string in_wav = dir + "/" + name + "_in.wav";
    write_float_wav(in_wav, input, 48000);
    for (int block : {64, 37}) {
      const std::string out_wav = dir + "/" + name + "_out_" + std::to_string(block) + ".wav";
      // Single quotes keep paths with spaces together in the shell.
      const std::string cmd = tq::test::tool_command("tq-render") + " '" + base + ".nam' '" + in_wav + "' '" + out_wav +
                              "' --block " + std::to_string(block);
      // Stops on a failed run, before an output file that may not exist is read.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      const nam::WavImpulseResponse got = nam::read_wav_impulse_response(out_wav);
      expect_close(got.samples, want, std::string(name) + " via tq-render, block " + std::to_string(block));
    }
  }
}

}  // namespace
