// The skin settings file as the loader thread updates it: once per process, by the
// first plugin whose loader starts, with its model and cab lists; a library that
// has no skin parameters leaves the file (and the once-flag) alone. A program of
// its own, so that the process-wide flag starts clear.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "plugin/content_library.h"
#include "plugin/vellox_tonequarry.h"
#include "tests/plugin/engine_fixture.h"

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

}  // namespace
