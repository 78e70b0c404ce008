// tq-host end to end: our plugin library and third-party Debian VST 2.x plugins.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/plugin/engine_fixture.h"
#include "tests/support/test_paths.h"
#include "tools/wav_file.h"

namespace {

struct ToolRun {
  // Stays -1 when the pipe cannot be opened, so it never equals an exit code a test expects.
  int status = -1;
  std::string output;
  std::map<std::string, std::string> report;  // "key: value" lines
};

// Runs tq-host through the shell and parses what it prints. env goes in front of the command, so
// it must end with a space and hold only NAME=value assignments.
ToolRun run(const std::string& args, const std::string& env = "") {
  ToolRun r;
  // popen captures standard output alone; the redirection brings error messages into output too,
  // where ReportsBadUse looks for them.
  const std::string cmd = env + tq::test::tool_command("tq-host") + " " + args + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return r;
  char line[1024];
  // A line longer than 1023 characters arrives in several pieces, each parsed as a line of its
  // own.
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string s(line);
    r.output += s;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t colon = s.find(": ");
    // The key ends at the first ": " and the first line with a given key wins. "set: 0 Output =
    // -6.0 dB" is stored as "set" with the value "0 Output = -6.0 dB".
    if (colon != std::string::npos && r.report.count(s.substr(0, colon)) == 0)
      r.report[s.substr(0, colon)] = s.substr(colon + 2);
  }
  const int st = pclose(pipe);
  // pclose returns a wait status, not an exit code. A tool killed by a signal gives -1, which
  // fails the status checks.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A second of a decaying 220 Hz tone at 48 kHz in the given number of channels.
std::string input_wav(const std::string& dir, int channels) {
  tq::WavAudio a;
  a.sample_rate = 48000.0;
  a.channels.assign(static_cast<size_t>(channels), std::vector<float>(48000));
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < 48000; ++i) {
      // The channel number is added as a phase in radians, so the channels differ from each other.
      // The envelope falls from 0.5 to about 0.025 over the second.
      a.channels[c][i] = 0.5f * std::exp(-3.0f * i / 48000.0f) * std::sin(6.2831853f * 220.0f * i / 48000.0f + c);
    }
  }
  const std::string path = dir + "/in" + std::to_string(channels) + ".wav";
  tq::write_wav_file(path, a);
  return path;
}

TEST(TqHost, RunsOurPlugin) {
  const std::string dir = tq::test::scratch_dir("tq_host_ours");
  const std::string out = dir + "/out.wav";
  const ToolRun r = run(tq::test::plugin_path() + " " + input_wav(dir, 2) + " " + out +
                        " --rate 44100 --block 100 --program 1 --param output=-6");
  // Without a clean exit the report may lack lines, so the test stops here and shows the tool's
  // output.
  ASSERT_EQ(r.status, 0) << r.output;
  // at() throws when the tool did not print the key, and GoogleTest reports that as a failure of
  // this test.
  EXPECT_EQ(r.report.at("entry"), "VSTPluginMain");
  EXPECT_EQ(r.report.at("effect"), "Vellox Tonequarry");
  EXPECT_EQ(r.report.at("vendor"), "ZARNEXT");
  EXPECT_EQ(r.report.at("flags"), "0x30");
  EXPECT_EQ(r.report.at("version"), "1220");
  EXPECT_EQ(r.report.at("vst version"), "2400");
  EXPECT_EQ(r.report.at("parameters"), "54");
  EXPECT_EQ(r.report.at("programs"), "8");
  EXPECT_EQ(r.report.at("program").substr(0, 2), "1 ");
  EXPECT_EQ(r.report.at("update display calls"), "1") << "a program change refreshes the host";
  EXPECT_EQ(r.report.at("set"), "0 Output = -6.0 dB") << "parameter found by its descriptor id";
  // The file is marked 48 kHz but still yields 48000 frames at 44100 Hz: --rate sets the
  // processing rate without resampling the input. At 100 frames a block that makes 480 blocks.
  EXPECT_EQ(r.report.at("processed"), "48000 frames in 480 blocks at 44100 Hz");
  EXPECT_EQ(r.report.at("time requests"), "480") << "the plugin asks for the time once per block";
  EXPECT_EQ(r.report.at("non-finite samples"), "0");
  const tq::WavAudio a = tq::read_wav_file(out);
  EXPECT_EQ(a.channels.size(), 2u);
  EXPECT_EQ(a.frames(), 48000u);
  EXPECT_EQ(a.sample_rate, 44100.0);
}

TEST(TqHost, ReportsBadUse) {
  const std::string dir = tq::test::scratch_dir("tq_host_bad");
  const std::string in = input_wav(dir, 1);
  const std::string plugin = tq::test::plugin_path();
  struct Case {
    const char* what;
    std::string args;
    // 2 stands for a command line that cannot be parsed, 1 for a well-formed one that fails later,
    // while loading the library, reading the input or applying a setting.
    int status;
  } cases[] = {
      {"no arguments", "", 2},
      {"unknown option", plugin + " " + in + " " + dir + "/o.wav --loud", 2},
      {"block 0", plugin + " " + in + " " + dir + "/o.wav --block 0", 2},
      {"rate NaN", plugin + " " + in + " " + dir + "/o.wav --rate nan", 2},
      {"param without value", plugin + " " + in + " " + dir + "/o.wav --param 3", 2},
      {"missing library", dir + "/none.so " + in + " " + dir + "/o.wav", 1},
      {"not a library", in + " " + in + " " + dir + "/o.wav", 1},
      {"missing input", plugin + " " + dir + "/none.wav " + dir + "/o.wav", 1},
      {"program out of range", plugin + " " + in + " " + dir + "/o.wav --program 999", 1},
      {"unknown parameter", plugin + " " + in + " " + dir + "/o.wav --param no_such_param=1", 1},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("tq-host: "), std::string::npos) << c.what << ": says what went wrong";
  }
  // The cases with an output argument share this one path, so a single check shows that no failed
  // run left a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/o.wav"));
}

// A host that never resumes, played in real time: the first blocks pass the gated
// signal, then the plugin's own loader brings the model (a Linear gain of 0.5).
// With a resume the model runs from the first block.
TEST(TqHost, HostThatNeverResumesGetsTheModelFromTheLoader) {
  const std::string dir = tq::test::scratch_dir("tq_host_no_resume");
  // The model goes into the folder tree that MPC_PLUGIN_FOLDER points to in the runs below.
  tq::test::write_linear(tq::test::models_dir(dir) + "/Half.nam", tq::test::LinearDoc{{0.5}, 48000.0});
  tq::WavAudio a;
  a.sample_rate = 48000.0;
  a.channels.assign(1, std::vector<float>(48000));
  // A 1 kHz tone has a period of 48 frames at this rate, so even the first block of 64 frames
  // holds a full cycle and reaches the 0.5 peak.
  for (size_t i = 0; i < 48000; ++i) a.channels[0][i] = 0.5f * std::sin(6.2831853f * 1000.0f * i / 48000.0f);
  tq::write_wav_file(dir + "/in.wav", a);
  struct Case {
    const char* flags;
    float first_block;  // peak of the first 64 frames
  } cases[] = {{"--no-resume", 0.5f}, {"", 0.25f}};
  for (const Case& c : cases) {
    const ToolRun r = run(tq::test::plugin_path() + " " + dir + "/in.wav " + dir + "/out.wav --rate 48000 --block 64 " +
                              "--realtime " + c.flags,
                          "MPC_PLUGIN_FOLDER='" + dir + "' ");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<float> out = tq::read_wav_file(dir + "/out.wav").channels.at(0);
    // Largest absolute sample in the half-open range from..to; the caller keeps to within
    // out.size().
    const auto peak = [&out](size_t from, size_t to) {
      float p = 0.0f;
      for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(out[i]));
      return p;
    };
    // The tolerance is ten times wider than for the later window, but still far smaller than the
    // 0.25 gap between the two cases.
    EXPECT_NEAR(peak(0, 64), c.first_block, 0.02f) << c.flags;
    EXPECT_NEAR(peak(24000, 48000), 0.25f, 0.002f) << c.flags << ": the model runs after half a second";
  }
}

// Third-party VST 2.x plugins from Debian (x86_64 builds): DPF and LSP.
TEST(TqHost, RunsThirdPartyPlugins) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the Debian VST 2.x plugins on this machine are x86_64 builds";
#elif defined(TQ_TSAN)
  GTEST_SKIP() << "third-party plugins are not built with ThreadSanitizer";
#else
  struct Candidate {
    const char* path;
    const char* param;  // index=value, set through the text request or as normalised
    const char* entry;  // DPF's libraries export only the older name
  } candidates[] = {
      {"/usr/lib/vst/MVerb-vst.so", "0=0.25", "main"},
      {"/usr/lib/vst/3BandEQ-vst.so", "Low=0.25", "main"},
      {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", "0=1", "VSTPluginMain"},
  };
  const std::string dir = tq::test::scratch_dir("tq_host_third_party");
  const std::string in = input_wav(dir, 1);
  int ran = 0;
  for (const Candidate& c : candidates) {
    // A plugin that is not installed is passed over, so the test needs just one of them to be
    // meaningful.
    if (!std::filesystem::exists(c.path)) continue;
    ++ran;
    // Numbering the outputs keeps one plugin's result from being mistaken for another's.
    const std::string out = dir + "/out" + std::to_string(ran) + ".wav";
    // Leaks inside someone else's plugin are not ours to report.
    const ToolRun r = run(std::string(c.path) + " " + in + " " + out + " --block 256 --param " + c.param,
                          "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ");
    ASSERT_EQ(r.status, 0) << c.path << "\n" << r.output;
    EXPECT_EQ(r.report.at("entry"), c.entry) << c.path;
    EXPECT_FALSE(r.report.at("effect").empty()) << c.path;
    EXPECT_FALSE(r.report.at("vendor").empty()) << c.path;
    EXPECT_GT(std::stoi(r.report.at("parameters")), 0) << c.path;
    EXPECT_GE(std::stoi(r.report.at("inputs")), 1) << c.path;
    EXPECT_GE(std::stoi(r.report.at("outputs")), 1) << c.path;
    // Only the presence of the line is checked, because its text depends on how each plugin names
    // and displays the parameter.
    EXPECT_NE(r.report.count("set"), 0u) << c.path;
    // 48000 / 256 is 187.5, so there are 188 blocks and the last carries only 128 frames, yet the
    // frame count stays exact.
    EXPECT_EQ(r.report.at("processed"), "48000 frames in 188 blocks at 48000 Hz") << c.path;
    EXPECT_EQ(r.report.at("non-finite samples"), "0") << c.path;
    // The input peaks near 0.5, so this low limit leaves room for a plugin that changes the level
    // and still catches silence.
    EXPECT_GT(std::stod(r.report.at("output peak")), 0.01) << c.path << ": audio came through";
    const tq::WavAudio a = tq::read_wav_file(out);
    EXPECT_EQ(a.frames(), 48000u) << c.path;
    // The file takes its channel count from the plugin's outputs, not from the mono input.
    EXPECT_EQ(static_cast<int>(a.channels.size()), std::stoi(r.report.at("outputs"))) << c.path;
  }
  // Skips only when no candidate was found; otherwise a machine without these plugins would report
  // a pass that tested nothing.
  if (ran == 0) GTEST_SKIP() << "no Debian VST 2.x plugin installed (dpf-plugins-vst, lsp-plugins-vst)";
#endif
}

}  // namespace
