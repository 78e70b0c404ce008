// Plugin folder discovery and the content lists, on real folders and files, and the
// built library finding its own folder when loaded with dlopen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/content_library.h"
#include "plugin/plugin_folder.h"
#include "plugin/vst2.h"
#include "tests/plugin/host_fixture.h"
#include "tests/plugin/plugin_library.h"

namespace {

namespace fs = std::filesystem;
using mpc::ContentEntry;
using tq::test::scratch_dir;
using tq::test::touch;

std::vector<std::string> names(const std::vector<ContentEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// Backslashes become slashes and trailing separators go, except that a root stays "/". A bare name
// such as "a" has no parent and gives an empty string, and the content folder of an empty folder
// is the relative "Content".
TEST(HostFolder, PathHelpers) {
  EXPECT_EQ(mpc::normalize_folder("C:\\Plugins\\Vellox\\"), "C:/Plugins/Vellox");
  EXPECT_EQ(mpc::normalize_folder("/"), "/");
  EXPECT_EQ(mpc::normalize_folder("///"), "/");
  EXPECT_EQ(mpc::parent_of("/a/b"), "/a");
  EXPECT_EQ(mpc::parent_of("/a"), "/");
  EXPECT_EQ(mpc::parent_of("a"), "");
  EXPECT_EQ(mpc::last_component("/a/b"), "b");
  EXPECT_EQ(mpc::last_component("b"), "b");
  EXPECT_EQ(mpc::content_folder_of(""), "Content");
  EXPECT_EQ(mpc::content_folder_of("/x"), "/x/Content");
}

// The address range is half-open: 0x7f00 matches 7f00-7fff and 0x7fff does not. Spaces inside a
// path are kept, while the line ending and a " (deleted)" suffix are cut off. An anonymous mapping
// that holds the address still matches, with an empty path.
TEST(HostFolder, MapsLines) {
  struct Case {
    const char* line;
    uintptr_t address;
    bool match;
    const char* path;
  };
  const Case cases[] = {
      {"7f00-7fff r-xp 00000000 08:01 1234   /opt/p/lib.so\n", 0x7f10, true, "/opt/p/lib.so"},
      {"7f00-7fff r-xp 00000000 08:01 1234   /opt/p/lib.so (deleted)\n", 0x7f10, true, "/opt/p/lib.so"},
      {"7f00-7fff r-xp 00000000 08:01 1234   /opt/My Plugins/lib.so\r\n", 0x7f00, true, "/opt/My Plugins/lib.so"},
      {"7f00-7fff r-xp 00000000 08:01 1234   /opt/p/lib.so\n", 0x7fff, false, ""},
      {"7f00-7fff r-xp 00000000 00:00 0\n", 0x7f10, true, ""},
      {"garbage\n", 0x7f10, false, ""},
  };
  for (const Case& c : cases) {
    // A non-empty start value shows that a match without a path clears the string rather than
    // leaving it alone.
    std::string path = "unchanged";
    EXPECT_EQ(mpc::maps_line_path(c.line, c.address, path), c.match) << c.line;
    if (c.match) {
      EXPECT_EQ(path, c.path) << c.line;
    }
  }
}

// A plugin.json in a folder above the library marks the plugin folder and wins over the layout
// rules, as the /y bundle shows. Without one, a library in a VST folder belongs to the parent, a
// .vst3 bundle uses Contents/Resources, and otherwise the library's own folder is taken.
TEST(HostFolder, LibraryLayouts) {
  const std::string root = scratch_dir("layouts");
  struct Case {
    const char* library;  // under root
    std::vector<const char*> markers;
    const char* want;  // under root
  };
  const Case cases[] = {
      {"/a/b/c/lib.so", {"/a/b/plugin.json"}, "/a/b"},
      {"/p/b/c/d/e/lib.so", {"/p/plugin.json"}, "/p/b/c/d/e"},  // /p is never tried
      {"/x/VST/lib.so", {}, "/x"},
      {"/x/Plug.vst3/Contents/MacOS/lib", {}, "/x/Plug.vst3/Contents/Resources"},
      {"/y/Plug.vst3/Contents/MacOS/lib", {"/y/plugin.json"}, "/y"},
      {"/z/here/lib.so", {"/z/here/plugin.json"}, "/z/here"},
  };
  // All rows share one root and their markers stay on disk, so a new row needs a top folder of its
  // own or a marker that cannot disturb the others. The library files themselves are not created;
  // their paths are enough.
  for (const Case& c : cases) {
    for (const char* m : c.markers) touch(root + m);
    EXPECT_EQ(mpc::plugin_folder_for_library(root + c.library), root + c.want) << c.library;
  }
  EXPECT_EQ(mpc::plugin_folder_for_library(""), "");
}

TEST(HostFolder, EnvironmentVariableWins) {
  ASSERT_EQ(setenv("MPC_PLUGIN_FOLDER", "D:\\Content\\Vellox\\", 1), 0);
  EXPECT_EQ(mpc::find_plugin_folder(), "D:/Content/Vellox");
  setenv("MPC_PLUGIN_FOLDER", "/", 1);
  EXPECT_EQ(mpc::find_plugin_folder(), "/");
  setenv("MPC_PLUGIN_FOLDER", "", 1);  // empty counts as unset
  EXPECT_EQ(mpc::find_plugin_folder(), mpc::plugin_folder_for_library(mpc::own_library_path()));
  unsetenv("MPC_PLUGIN_FOLDER");
  // Linked statically, the anchor lives in this test program.
  EXPECT_EQ(fs::canonical(mpc::own_library_path()), fs::canonical("/proc/self/exe"));
}

TEST(HostContent, ScanRules) {
  const std::string a = scratch_dir("scan_a"), b = scratch_dir("scan_b");
  for (const char* f : {"Amp.NAM", "amp.nam", "b.nam", "B.nam", ".nam", ".hidden.nam", "note.txt", "x.nam.bak"})
    touch(a + "/" + f);
  // The extension alone is not enough: a folder with a matching name is left out.
  fs::create_directories(a + "/folder.nam");
  touch(b + "/target.bin");
  // A link to a regular file counts under its own name, so the target's .bin extension does not
  // matter; a link to nothing is dropped.
  fs::create_symlink(b + "/target.bin", a + "/link.nam");
  fs::create_symlink(b + "/missing", a + "/dangling.nam");
  touch(b + "/amp.nam");  // same name as in the first folder: the first wins
  touch(b + "/zz.nam");
  // Empty and nonexistent folder names are passed over without ending the scan, so the files of b
  // still arrive.
  const auto list = mpc::scan_content_folders({a, "", a + "/no-such-folder", b}, ".nam");
  // The extension matches in either case, but names that differ only in case stay separate
  // entries. The order is by byte value, capitals first, across both folders together.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Amp.NAM", "B.nam", "amp.nam", "b.nam", "link.nam", "zz.nam"}));
  // Both folders would give the same name here, so only the path tells which file was kept.
  for (const auto& e : list)
    if (e.name == "amp.nam") {
      EXPECT_EQ(e.path, a + "/amp.nam");
    }
}

TEST(HostContent, CapsAt128SortedNames) {
  const std::string dir = scratch_dir("scan_cap");
  // 7919 and 200 share no factor, so the 200 names m1000 to m1199 each occur once, in scrambled
  // order: i = 1 gives m1119, i = 2 gives m1038. Four digits throughout make text order equal
  // number order.
  for (int i = 0; i < 200; ++i) touch(dir + "/m" + std::to_string(1000 + (i * 7919) % 200) + ".wav");
  const auto list = mpc::scan_content_folders({dir}, ".wav");
  // The cut has to come after sorting; cutting first would keep whichever 128 files the directory
  // happened to list first.
  ASSERT_EQ(list.size(), 128u);
  EXPECT_EQ(list.front().name, "m1000.wav");
  EXPECT_EQ(list.back().name, "m1127.wav");
}

// Only the last extension is removed, and the limit is 28 bytes, not characters: 27 letters plus a
// two-byte character would make 29, so that character is dropped whole.
TEST(HostContent, DisplayNames) {
  struct Case {
    std::string file, shown;
  };
  const Case cases[] = {
      {"My Amp.2.nam", "My Amp.2"},
      {"noext", "noext"},
      {std::string(40, 'x') + ".nam", std::string(28, 'x')},
      {std::string(27, 'x') + "\xC3\xA9.nam", std::string(27, 'x')},               // no half character
      {std::string(26, 'x') + "\xC3\xA9.nam", std::string(26, 'x') + "\xC3\xA9"},  // exactly 28 bytes
      {"Caf\xC3\xA9\xFF.wav", "Caf\xC3\xA9\xEF\xBF\xBD"},                          // invalid byte replaced
  };
  for (const Case& c : cases) EXPECT_EQ(mpc::display_name(ContentEntry{c.file, ""}), c.shown) << c.file;
}

TEST(HostContent, SearchFoldersAndDefaults) {
  const std::string root = scratch_dir("search");
  const std::string folder = root + "/host/Vellox";
  EXPECT_EQ(mpc::model_search_folders(folder),
            (std::vector<std::string>{folder + "/Content/Models",
                                      root + "/host/ZARNEXT - VST - Vellox Tonequarry/Content/Models",
                                      root + "/NAM Models", root + "/host/NAM Models"}));
  // With an empty folder the paths become relative and both shared collections collapse to the
  // same entry, which stays in the list twice.
  EXPECT_EQ(
      mpc::ir_search_folders(""),
      (std::vector<std::string>{"Content/IRs", "ZARNEXT - VST - Vellox Tonequarry/Content/IRs", "Cab IRs", "Cab IRs"}));
  touch(folder + "/Content/Models/Zed.nam");
  touch(root + "/NAM Models/A2 Lead.nam");  // shared collection, folder 3
  touch(root + "/host/Cab IRs/Greenback.wav");
  touch(root + "/host/ZARNEXT - VST - Vellox Tonequarry/Content/IRs/Marshall 4x12 V30.wav");
  mpc::ContentLibrary lib(folder);
  EXPECT_EQ(lib.model_choice_names(), (std::vector<std::string>{"A2 Lead", "Zed"}));
  EXPECT_EQ(lib.default_model_index(), 0);
  EXPECT_EQ(lib.ir_choice_names(), (std::vector<std::string>{"Off", "Greenback", "Marshall 4x12 V30"}));
  // Cabinet indexes count "Off" as 0, so the second file has index 2.
  EXPECT_EQ(lib.default_ir_index(), 2);

  struct Case {
    std::vector<std::string> models;
    int model;
    std::vector<std::string> irs;
    int ir;
  };
  // A JCM800 model is preferred to an A2 one, and a Marshall cabinet to the first in the list.
  // Without models the index is still 0, which is where the "(no models)" entry stands.
  const Case cases[] = {
      {{"A2 Lead.nam", "JCM800 Crunch 1 Bright.nam"}, 1, {"Greenback.wav"}, 1},
      {{"A2 Lead.nam", "Zed.nam"}, 0, {}, 0},
      {{"Lead A2.nam", "Zed.nam"}, 0, {"A.wav", "Marshall 4x12.wav"}, 2},
      {{}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    mpc::ContentLibrary l(scratch_dir("defaults"));
    // Entries are appended by hand with empty paths, so names alone decide; the expected indexes
    // hold only if the scan above added nothing.
    for (const auto& m : c.models) l.models.push_back({m, ""});
    for (const auto& i : c.irs) l.irs.push_back({i, ""});
    EXPECT_EQ(l.default_model_index(), c.model);
    EXPECT_EQ(l.default_ir_index(), c.ir);
  }
  mpc::ContentLibrary empty(scratch_dir("empty"));
  EXPECT_EQ(empty.model_choice_names(), std::vector<std::string>{"(no models)"});
  EXPECT_EQ(empty.ir_choice_names(), std::vector<std::string>{"Off"});
}

// Opcode 1 is the VST 2 version query, answered with 2400 for version 2.4; every other request
// gets 0.
intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) { return opcode == 1 ? 2400 : 0; }

// The real library, copied into a host layout, lists the content next to it.
TEST(HostContent, LoadedLibraryFindsItsOwnFolder) {
  const char* emulated = std::getenv("QEMU_LD_PREFIX");
  if (!fs::exists(tq::test::plugin_path())) GTEST_SKIP() << "tonequarry.so not built";
  const std::string root = scratch_dir("own_folder");
  fs::create_directories(root + "/x/VST");
  const std::string lib = root + "/x/VST/tonequarry.so";
  // The copy must sit in x/VST, because the library works out its folder from its own path and the
  // VST rule then leads to x, where Content is.
  fs::copy_file(tq::test::plugin_path(), lib);
  touch(root + "/x/Content/Models/Found Amp.nam");
  touch(root + "/x/Content/IRs/Found Cab.wav");
  // A set variable would override the library's own location.
  unsetenv("MPC_PLUGIN_FOLDER");
  const tq::test::PluginLibrary library(lib);
  ASSERT_TRUE(library.ok()) << library.error() << (emulated ? " (emulated)" : "");
  vst2::Effect* fx = library.open(&host);
  ASSERT_NE(fx, nullptr);
  const char* text = nullptr;
  const intptr_t n = fx->dispatcher(fx, vst2::effVendorSpecific, vst2::fourcc('M', 'P', 'c', 's'), 1, &text, 0.0f);
  ASSERT_GT(n, 0);
  const std::string desc(text, static_cast<size_t>(n));
  EXPECT_NE(desc.find("\"choices\":[\"Found Amp\"]"), std::string::npos);
  EXPECT_NE(desc.find("\"choices\":[\"Off\",\"Found Cab\"]"), std::string::npos);
  // The effect is closed while the library object is still in scope, since the call runs code
  // inside that library.
  fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
