/*
 * Runs the tq-render command as a child process and checks what a caller sees: exit status, stderr
 * text and the WAV file written. Each test builds argument strings, passes them to one helper that
 * captures status and stderr, then inspects the output path. Successful runs are compared with
 * stored reference audio and with each other across block sizes. Failing runs must report
 * something and leave the output path empty. Scratch files are reused from run to run, so each
 * result is read before the next command starts.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"

namespace {

struct ToolRun {
  // Exit code of the tool, or -1 if it did not exit normally, for example when a signal ended it.
  int status;
  std::string err;
};

// The arguments reach the shell as one unquoted string. The redirection truncates stderr.txt on
// each call and std::system waits for the command, so the text read back belongs to this run
// alone.
ToolRun render(const std::string& args, const std::string& scratch) {
  const std::string err_path = scratch + "/stderr.txt";
  const std::string cmd = tq::test::tool_command("tq-render") + " " + args + " 2> " + err_path;
  const int raw = std::system(cmd.c_str());
  std::ifstream in(err_path);
  std::stringstream ss;
  ss << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ss.str()};
}

std::vector<float> mono(const std::string& path) { return nam::read_wav_impulse_response(path).samples; }

double relative_error(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size()) return INFINITY;
  double peak = 0.0, worst = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(double(want[i])));
    worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
  }
  return worst / peak;
}

// The references were computed by PyTorch (tools/gen_docs_fixtures.py).
TEST(TqRender, ReproducesThePyTorchReferenceInAnyBlockSize) {
  const std::string scratch = tq::test::scratch_dir("tq_render_reference");
  const std::string input = tq::test::data_path("docs/model_input.wav");
  for (const char* name : {"lstm", "convnet_bn", "convnet_plain"}) {
    const auto reference = mono(tq::test::data_path(std::string("docs/") + name + "_reference.wav"));
    std::vector<std::vector<float>> outputs;
    // The empty entry must stay first: it makes outputs[0] the default-block run that the later
    // comparison uses as its base.
    for (const char* block : {"", " --block 64", " --block 37", " --block 1"}) {
      const std::string out = scratch + "/" + name + ".wav";
      const ToolRun run =
          render(tq::test::data_path(std::string("docs/") + name + ".nam") + " " + input + " " + out + block, scratch);
      ASSERT_EQ(run.status, 0) << name << block << ": " << run.err;
      EXPECT_EQ(run.err, "");
      const nam::WavImpulseResponse wav = nam::read_wav_impulse_response(out);
      EXPECT_EQ(wav.sample_rate, 48000.0);
      EXPECT_EQ(wav.channels, 1);
      EXPECT_LT(relative_error(wav.samples, reference), 1e-5) << name << block;
      outputs.push_back(wav.samples);
    }
    // Runs of one model must agree ten times more closely with each other than with the reference,
    // so an effect of block size shows up even when it fits within the 1e-5 allowed above.
    for (const auto& o : outputs) EXPECT_LT(relative_error(o, outputs[0]), 1e-6) << name;
  }
}

TEST(TqRender, ErrorsLeaveNoOutput) {
  const std::string scratch = tq::test::scratch_dir("tq_render_errors");
  const std::string input = tq::test::data_path("docs/model_input.wav");
  const std::string model = tq::test::data_path("docs/convnet_plain.nam");
  const std::string bad_doc = scratch + "/bad.nam";
  // The temporary stream closes at the end of this statement, so the document is on disk before
  // the tool opens it. It is valid JSON, but its root is an array.
  std::ofstream(bad_doc) << "[1]";
  const std::string out = scratch + "/out.wav";
  const std::string u8 = tq::test::data_path("docs/sf_pcm_u8_mono.wav");
  // Status 1 goes with files that cannot be loaded or written, status 2 with a malformed command
  // line. An empty err means the wording is left open, though the tool must still print something.
  const struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {scratch + "/missing.nam " + input + " " + out, 1,
       "Could not validate .nam file [" + scratch + "/missing.nam]: file does not exist.\n"},
      {bad_doc + " " + input + " " + out, 1,
       "Invalid .nam file [" + bad_doc + "]: root JSON value must be an object.\n"},
      {model + " " + u8 + " " + out, 1,
       "Could not load WAV impulse response [" + u8 +
           "]: supported formats are PCM 16/24/32-bit and IEEE float 32-bit\n"},
      {model + " " + scratch + "/missing.wav " + out, 1,
       "Could not load WAV impulse response [" + scratch + "/missing.wav]: cannot open file\n"},
      {model + " " + input + " " + scratch + "/no/such/dir/out.wav", 1, ""},
      {model + " " + input, 2, ""},
      {model + " " + input + " " + out + " --block 0", 2, ""},
      {model + " " + input + " " + out + " --block 12x", 2, ""},
      {model + " " + input + " " + out + " --blocks 12", 2, ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = render(c.args, scratch);
    EXPECT_EQ(run.status, c.status) << c.args;
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err) << c.args;
    }
    EXPECT_FALSE(run.err.empty()) << c.args;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
  }
}

}  // namespace
