// The skin settings file as the loader thread updates it: once per process, by the
// first plugin whose loader starts, with its model and cab lists; a library that
// has no skin parameters leaves the file (and the once-flag) alone. A program of
// its own, so that the process-wide flag starts clear.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "plugin/content_library.h"
#include "plugin/vellox_tonequarry.h"
#include "plugin/vst2.h"
#include "tests/plugin/engine_fixture.h"
#include "tests/plugin/plugin_library.h"
#include "tests/support/test_paths.h"

namespace {

using tq::test::LinearDoc;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kSkin =
    "{\"replacementStrings\": {\"Parameter 8\": {\"value\": [\"Old\"]}, \"Parameter 9\": {\"value\": [\"Off\"]}},"
    " \"tabs\": []}\n";

// A plugin folder with one model, one cabinet and the skin file.
std::string skin_folder(const std::string& name, const std::string& model, const std::string& cab) {
  const std::string dir = tq::test::scratch_dir(name);
  tq::test::write_linear(tq::test::models_dir(dir) + "/" + model + ".nam", LinearDoc{{1.0}, 48000.0});
  tq::test::write_wav(tq::test::irs_dir(dir) + "/" + cab + ".wav", {0.5f}, 48000);
  tq::test::write_text(dir + "/Plugin Skins/TUI.json", kSkin);
  return dir;
}

void prepare(mpc::VelloxTonequarry& p) {
  p.sample_rate = 48000.0;
  p.block_size = 64;
  p.resume();
}

// Waits up to about a minute for the file to differ from kSkin; about 0.3 s
// (twenty loader polls) shows that it does not.
bool changes(const std::string& path, int polls = 20) {
  for (int i = 0; i < polls * 15; ++i) {
    if (read_text(path) != kSkin) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(SkinLoader, FirstPluginOfTheProcessPatchesTheFileOnce) {
  // No skin parameters: the loader neither edits the file nor takes the flag.
  const std::string bare = skin_folder("skin_loader_bare", "Bare", "Bare Cab");
  {
    mpc::ContentLibrary lib(bare);
    lib.prepare(64, 0, 1, 0, 48000.0);
    EXPECT_FALSE(changes(bare + "/Plugin Skins/TUI.json"));
  }

  const std::string first = skin_folder("skin_loader_first", "A2 Lead", "4x12 [V30]");
  const std::string path = first + "/Plugin Skins/TUI.json";
  mpc::VelloxTonequarry p(first);
  prepare(p);
  ASSERT_TRUE(changes(path, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the rename is the last step
  EXPECT_EQ(read_text(path),
            "{\"replacementStrings\": {\"Parameter 8\": {\"value\": [\"A2 Lead\"]}, \"Parameter 9\": {\"value\": "
            "[\"Off\", \"4x12 [V30]\"]}}, \"tabs\": []}\n");

  // Neither a later prepare nor another plugin in the process edits again.
  tq::test::write_text(path, kSkin);
  prepare(p);
  const std::string second = skin_folder("skin_loader_second", "Other", "Other Cab");
  mpc::VelloxTonequarry q(second);
  prepare(q);
  EXPECT_FALSE(changes(path));
  EXPECT_FALSE(changes(second + "/Plugin Skins/TUI.json"));
}

intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) { return opcode == 1 ? 2400 : 0; }

// The skin file after one run of the real library, copied next to a plugin folder
// with the one model "A2 Lead" (each copy loads with its own once-flag). Closing
// the plugin joins its loader, so the update has run by then.
std::string patched_by_library(const std::string& name, const std::string& skin) {
  namespace fs = std::filesystem;
  const std::string root = tq::test::scratch_dir(name);
  const std::string lib = root + "/VST/tonequarry.so";
  fs::create_directories(root + "/VST");
  fs::copy_file(tq::test::plugin_path(), lib);
  tq::test::write_linear(tq::test::models_dir(root) + "/A2 Lead.nam", LinearDoc{{1.0}, 48000.0});
  const std::string path = root + "/Plugin Skins/TUI.json";
  tq::test::write_text(path, skin);
  unsetenv("MPC_PLUGIN_FOLDER");
  const tq::test::PluginLibrary library(lib);
  if (!library.ok()) {
    ADD_FAILURE() << library.error();
    return {};
  }
  vst2::Effect* fx = library.open(&host);
  if (fx) {
    fx->dispatcher(fx, vst2::effOpen, 0, 0, nullptr, 0.0f);
    fx->dispatcher(fx, vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    fx->dispatcher(fx, vst2::effSetBlockSize, 0, 64, nullptr, 0.0f);
    fx->dispatcher(fx, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    fx->dispatcher(fx, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
    fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
  } else {
    ADD_FAILURE() << "no effect from " << lib;
  }
  EXPECT_FALSE(fs::exists(path + ".tmp")) << name;
  return read_text(path);
}

TEST(SkinLoader, LibraryPatchesOnlyTheParameterOwnValue) {
  if (!std::filesystem::exists(tq::test::plugin_path())) GTEST_SKIP() << "tonequarry.so not built";
  struct Case {
    const char* what;
    std::string skin, want;
  };
  const std::string misspelt =
      R"({"replacementStrings":{"Parameter 8":{"vamue":["Old"]},"Other":{"value":["keep"]}},"tabs":[]})";
  const Case cases[] = {
      {"no own value: untouched", misspelt, misspelt},
      {"own value beside a nested one",
       R"({"replacementStrings":{"Parameter 8":{"opts":{"value":["inner"]},"value":["Off"]}},"tabs":[]})",
       R"({"replacementStrings":{"Parameter 8":{"opts":{"value":["inner"]},"value":["A2 Lead"]}},"tabs":[]})"},
  };
  int index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(patched_by_library("skin_loader_library_" + std::to_string(index++), c.skin), c.want) << c.what;
  }
}

}  // namespace
