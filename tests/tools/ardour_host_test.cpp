// A third-party host: Ardour 7, headless through ardour7-lua with its dummy audio
// backend, bounces a test signal through the built tonequarry.so; tq-host renders
// the same input with the same settings, and the two must agree. The tracks are
// stereo: Ardour's pan law would take 3 dB off a mono plugin, but a 2-output plugin
// comes out at unity.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_paths.h"
#include "tools/wav_file.h"

namespace {

namespace fs = std::filesystem;

std::string find_scanner() {
  for (const char* p : {"/usr/lib/ardour7/ardour-vst-scanner", "/usr/lib/x86_64-linux-gnu/ardour7/ardour-vst-scanner",
                        "/usr/lib/aarch64-linux-gnu/ardour7/ardour-vst-scanner"}) {
    if (fs::exists(p)) return p;
  }
  return std::string();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string line_value(const std::string& log, const std::string& key) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Renders in Ardour and in tq-host with the content of plugin_folder (empty: the
// library's own folder, which has none) and compares them; returns Ardour's left
// output and the input it was fed.
void render_like_tq_host(const std::string& name, const std::string& plugin_folder, std::vector<float>& out,
                         std::vector<float>& in) {
  if (tq::test::tool_command("tq-host") != tq::test::binary_dir() + "/tq-host")
    GTEST_SKIP() << "cross build: Ardour runs only natively";
#if defined(TQ_ASAN) || defined(TQ_TSAN) || defined(TQ_RTSAN)
  GTEST_SKIP() << "sanitizer build: an instrumented library cannot load into Ardour";
#endif
  const std::string scanner = find_scanner();
  if (!fs::exists("/usr/bin/ardour7-lua") || scanner.empty())
    GTEST_SKIP() << "Ardour 7 is not installed (Debian: apt-get install --no-install-recommends ardour)";

  const std::string dir = tq::test::scratch_dir(name);
  const std::string home = dir + "/home", vst = dir + "/vst", lib = vst + "/tonequarry.so";
  fs::create_directories(home + "/.config/ardour7/scripts");
  fs::create_directories(vst);
  fs::copy_file(tq::test::plugin_path(), lib);
  // Ardour trusts its scan cache only when the cache is newer than the library.
  fs::last_write_time(lib, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  fs::copy_file(tq::test::data_path("host/ardour/tq_test_signal.lua"),
                home + "/.config/ardour7/scripts/tq_test_signal.lua");
  fs::copy_file(tq::test::data_path("host/ardour/render.lua"), dir + "/render.lua");

  const std::string env = "env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u MPC_PLUGIN_FOLDER HOME='" +
                          home + "' " + (plugin_folder.empty() ? "" : "MPC_PLUGIN_FOLDER='" + plugin_folder + "' ");
  ASSERT_EQ(run(env + "LD_LIBRARY_PATH=" + fs::path(scanner).parent_path().string() + " '" + scanner + "' -q -f '" +
                lib + "' > '" + dir + "/scan.log' 2>&1"),
            0)
      << read_text(dir + "/scan.log");
  const int rc =
      run("cd '" + dir + "' && " + env + "LXVST_PATH='" + vst + "' timeout 300 ardour7-lua render.lua > lua.log 2>&1");
  const std::string log = read_text(dir + "/lua.log");
  ASSERT_EQ(rc, 0) << log;
  const auto path_of = [&](const char* key) {
    const std::string p = line_value(log, key);
    return p.empty() || p[0] == '/' ? p : dir + "/" + p;  // the session sits in dir
  };
  const std::string in_path = path_of("IN"), left_path = path_of("OUTL"), right_path = path_of("OUTR");
  ASSERT_FALSE(in_path.empty() || left_path.empty() || right_path.empty()) << log;

  const std::string ours = dir + "/tq_host_out.wav";
  ASSERT_EQ(run(env + tq::test::tool_command("tq-host") + " '" + tq::test::plugin_path() + "' '" + in_path + "' '" +
                ours + "' --rate 48000 --block 256 --param gate=-40 --param input=3 --param output=-4 > '" + dir +
                "/tq_host.log' 2>&1"),
            0)
      << read_text(dir + "/tq_host.log");

  const tq::WavAudio input = tq::read_wav_file(in_path);
  const tq::WavAudio left = tq::read_wav_file(left_path);
  const tq::WavAudio right = tq::read_wav_file(right_path);
  const tq::WavAudio host = tq::read_wav_file(ours);
  ASSERT_EQ(left.frames(), 144000u);
  ASSERT_EQ(host.frames(), left.frames());
  ASSERT_EQ(right.channels[0], left.channels[0]);  // both outputs carry the signal
  const std::vector<float>& a = left.channels[0];
  const std::vector<float>& b = host.channels[0];
  // Ardour ran the plugin on silence before the bounce, so its gate starts closed;
  // after 50 ms both renderings have forgotten their start.
  double max_diff = 0.0;
  for (size_t i = 2400; i < a.size(); ++i) max_diff = std::max(max_diff, std::fabs(double(a[i]) - b[i]));
  EXPECT_LT(max_diff, 1e-5);
  out = a;
  in = input.channels[0];
}

TEST(ArdourHost, RendersLikeTqHost) {
  std::vector<float> a, x;
  render_like_tq_host("ardour_host", std::string(), a, x);
  if (HasFatalFailure() || IsSkipped()) return;

  // The gate closes in the quiet half-seconds and the levels apply in the loud ones.
  // Ardour may run the generator a block or so before the bounce starts, so the
  // windows follow the first quiet stretch of the input rather than fixed positions.
  size_t quiet = 0;
  for (size_t i = 2400; i + 480 < x.size() && quiet == 0; ++i) {
    float peak = 0.0f;
    for (size_t k = i; k < i + 480; ++k) peak = std::max(peak, std::fabs(x[k]));
    if (peak < 0.01f) quiet = i;
  }
  ASSERT_GE(quiet, 21600u) << "no quiet stretch where the signal should have one";
  const auto rms = [](const std::vector<float>& v, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
  };
  const double level = std::pow(10.0, (3.0 - 4.0) / 20.0);
  // The engine's DC blocker takes about 1.3 % off the low test tone.
  const double loud = rms(x, quiet - 19200, quiet - 4800) * level;
  EXPECT_NEAR(rms(a, quiet - 19200, quiet - 4800), loud, 0.02 * loud);
  // The envelope needs about 0.26 s to fall below -40 dB, then the gain closes
  // with its 40 ms release.
  EXPECT_LT(rms(a, quiet + 18000, quiet + 23000), 0.1 * rms(x, quiet + 18000, quiet + 23000));
}

// An amp model that runs at its own rate behind the resamplers (44.1 kHz under a
// 48 kHz host) and a cabinet: Ardour and tq-host load and play them alike.
TEST(ArdourHost, RendersAModelAndCabinetLikeTqHost) {
  const std::string folder = tq::test::scratch_dir("ardour_content");
  fs::create_directories(folder + "/Content/Models");
  fs::create_directories(folder + "/Content/IRs");
  std::string doc = read_text(tq::test::data_path("docs/lstm.nam"));
  const size_t at = doc.find("\"sample_rate\":48000");
  ASSERT_NE(at, std::string::npos);
  doc.replace(at, std::string("\"sample_rate\":48000").size(), "\"sample_rate\":44100");
  std::ofstream(folder + "/Content/Models/amp.nam") << doc;
  fs::copy_file(tq::test::data_path("ir/lowpass.wav"), folder + "/Content/IRs/cab.wav");
  std::vector<float> a, x;
  render_like_tq_host("ardour_host_content", folder, a, x);
  if (HasFatalFailure() || IsSkipped()) return;
  double in = 0.0, out = 0.0;
  for (size_t i = 2400; i < a.size(); ++i) in += double(x[i]) * x[i], out += double(a[i]) * a[i];
  EXPECT_GT(out, 1e-6 * in) << "the model and cabinet should be heard";
}

}  // namespace
