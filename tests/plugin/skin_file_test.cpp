// The skin settings file: the model and cab arrays patched in place, the rest of the
// text kept byte for byte, and the file on disk replaced only by a complete write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "plugin/skin_file.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using tq::test::scratch_dir;

// Reads in binary, so line ends and stray bytes compare as they are on disk. A file that cannot be
// opened reads as an empty string, not as an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, then writes in binary so that CRLF stays CRLF. The stream is a
// temporary that closes at the end of its statement, so the data is flushed before the caller goes
// on.
void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds an expected text by swapping the first occurrence of from. If from does not occur, the
// test is marked as failed and the text comes back unchanged, so a skin that no longer fits its
// pattern is noticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A skin laid out as the host ships it, larger than one 64 KiB read.
const std::string kPrettySkin = "{\n    \"padding\": \"" + std::string(150000, 'x') + R"(",
    "replacementStrings": {
        "Parameter 7": {
            "value": ["Low", "High"]
        },
        "Parameter 8": {
            "label": "Model",
            "value": [
                "Old Model"
            ]
        },
        "Parameter 80": {
            "value": ["Eighty"]
        },
        "Parameter 9": {
            "value": ["Off", "Old Cab"]
        }
    },
    "tabs": [
        {"name": "Amp", "value": ["Parameter 8"]}
    ]
}
)";
// The two arrays exactly as they stand in kPrettySkin, line breaks and indentation included,
// because replaced looks for them byte for byte. A change to the layout above needs the same
// change here.
const std::string kPrettyModels = "[\n                \"Old Model\"\n            ]";
const std::string kPrettyIrs = "[\"Off\", \"Old Cab\"]";

// Compact, CRLF line ends, the cab list first, brackets and escapes inside names.
const std::string kCrlfSkin =
    "{\r\n\t\"replacementStrings\" : {\r\n"
    "\t\t\"Parameter 9\" : { \"value\" : [ \"Off\" , \"4x12 [V30]\" , \"esc \\\"]\\\\\" ] } ,\r\n"
    "\t\t\"Parameter 8\" : { \"value\" : [ ] }\r\n"
    "\t} ,\r\n\t\"tabs\" : [ ]\r\n}\r\n";

// The result includes the surrounding quotes. Quotes and backslashes are escaped, control bytes
// below 0x20 are dropped and 0x7F is kept. In these rows each byte outside valid UTF-8 becomes its
// own U+FFFD, written EF BF BD, so the three bytes ED A0 80 give three of them. Where C3 is
// followed by an ordinary character, only C3 is replaced and that character stays.
TEST(SkinFile, QuotesNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"JCM800 Crunch 1", "\"JCM800 Crunch 1\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"tab\there\n\r\x01\x1f", "\"tabhere\""},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB8 \x7F", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB8 \x7F\""},
      {"bad\xFFx", "\"bad\xEF\xBF\xBDx\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},                                          // truncated sequence
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // surrogate
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong, 3 bytes
      {"\xF0\x80\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong, 4 bytes
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},                                  // U+10FFFF itself
      {"\xC3(", "\"\xEF\xBF\xBD(\""},                                                // not a continuation
      {"", "\"\""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(mpc::json_quote_string(name), want) << name;
}

// The patch has to tell keys from strings and from deeper levels, not just find the word value. It
// is expected to refuse when the parameter is missing, is not an object, does not close or has no
// array of its own, and when tabs comes before it. In the nested row the list under opts keeps its
// inner entry, and only the array directly inside Parameter 8 becomes Z.
TEST(SkinFile, PatchesOnlyTheParameterArray) {
  struct Case {
    const char* what;
    std::string text;
    int parameter;
    Names names;
    std::string want;  // empty: the text must not change
  };
  const std::string simple =
      R"({"replacementStrings": {"Parameter 8": {"value": ["a", "b"]}, "Parameter 9": {"value": ["Off"]}}, "tabs": []})";
  const Case cases[] = {
      {"replaces the array",
       simple,
       8,
       {"X", "Y"},
       R"({"replacementStrings": {"Parameter 8": {"value": ["X", "Y"]}, "Parameter 9": {"value": ["Off"]}}, "tabs": []})"},
      {"equal list", simple, 8, {"a", "b"}, ""},
      {"empty list",
       simple,
       9,
       {},
       R"({"replacementStrings": {"Parameter 8": {"value": ["a", "b"]}, "Parameter 9": {"value": []}}, "tabs": []})"},
      {"parameter 80 is not 8",
       R"({"replacementStrings": {"Parameter 80": {"value": ["x"]}, "Parameter 8": {"value": ["y"]}}})",
       8,
       {"Z"},
       R"({"replacementStrings": {"Parameter 80": {"value": ["x"]}, "Parameter 8": {"value": ["Z"]}}})"},
      {"no replacementStrings", R"({"Parameter 8": {"value": ["a"]}})", 8, {"Z"}, ""},
      {"no such parameter", simple, 10, {"Z"}, ""},
      {"tabs before the key",
       R"({"replacementStrings": {"Parameter 9": {"value": []}}, "tabs": [], "Parameter 8": {"value": []}})",
       8,
       {"Z"},
       ""},
      {"tabs after the other key",
       R"({"replacementStrings": {"Parameter 9": {"value": []}}, "tabs": [], "Parameter 8": {"value": []}})",
       9,
       {"Off"},
       R"({"replacementStrings": {"Parameter 9": {"value": ["Off"]}}, "tabs": [], "Parameter 8": {"value": []}})"},
      {"no value before the next parameter",
       R"({"replacementStrings": {"Parameter 8": {"label": "Model"}, "Parameter 9": {"value": ["Off"]}}})",
       8,
       {"Z"},
       ""},
      {"no value before tabs",
       R"({"replacementStrings": {"Parameter 8": {}}, "tabs": [{"value": ["t"]}]})",
       8,
       {"Z"},
       ""},
      {"value is not an array",
       R"({"replacementStrings": {"Parameter 8": {"value": "a", "more": ["b"]}}})",
       8,
       {"Z"},
       ""},
      {"unclosed array", R"({"replacementStrings": {"Parameter 8": {"value": ["a", "b")", 8, {"Z"}, ""},
      {"unclosed name", R"({"replacementStrings": {"Parameter 8": {"value": ["a]}})", 8, {"Z"}, ""},
      {"brackets and escapes in names",
       R"({"replacementStrings": {"Parameter 9": {"value": ["Off", "4x12 [V30]", "odd \"]\\", "]"]}}, "tabs": []})",
       9,
       {"Off", "Greenback [G12M]"},
       R"({"replacementStrings": {"Parameter 9": {"value": ["Off", "Greenback [G12M]"]}}, "tabs": []})"},
      {"names that read like keys",
       R"({"replacementStrings": {"Parameter 8": {"value": ["tabs", "Parameter 9", "value", "tabs\": [", "Parameter 9\":"]},)"
       R"( "Parameter 9": {"value": ["Off"]}}, "tabs": []})",
       9,
       {"Off", "Cab"},
       R"({"replacementStrings": {"Parameter 8": {"value": ["tabs", "Parameter 9", "value", "tabs\": [", "Parameter 9\":"]},)"
       R"( "Parameter 9": {"value": ["Off", "Cab"]}}, "tabs": []})"},
      {"a misspelt value leaves the next object alone",
       R"({"replacementStrings": {"Parameter 8": {"vamue": ["a"]}, "Other": {"value": ["keep"]}}, "tabs": []})",
       8,
       {"Z"},
       ""},
      {"a nested value is not the parameter's own",
       R"({"replacementStrings": {"Parameter 8": {"opts": {"value": ["inner"]}, "value": ["Off"]}}})",
       8,
       {"Z"},
       R"({"replacementStrings": {"Parameter 8": {"opts": {"value": ["inner"]}, "value": ["Z"]}}})"},
      {"values in a nested array and in strings",
       R"({"replacementStrings": {"Parameter 8": {"l": [{"value": ["n"]}, "\"value\": [\"s\"]"], )"
       R"("a\"value\":": ["k"], "value": ["own"]}}})",
       8,
       {"Z"},
       R"({"replacementStrings": {"Parameter 8": {"l": [{"value": ["n"]}, "\"value\": [\"s\"]"], )"
       R"("a\"value\":": ["k"], "value": ["Z"]}}})"},
      {"a value only in strings and nested",
       R"({"replacementStrings": {"Parameter 8": {"label": "\"value\": [\"s\"]", "o": {"value": ["n"]}}}})",
       8,
       {"Z"},
       ""},
      {"repeated value: the last counts, as for JSON readers",
       R"({"replacementStrings": {"Parameter 8": {"value": ["a"], "value": ["b"]}}})",
       8,
       {"Z"},
       R"({"replacementStrings": {"Parameter 8": {"value": ["a"], "value": ["Z"]}}})"},
      {"repeated value, the last not an array",
       R"({"replacementStrings": {"Parameter 8": {"value": ["a"], "value": "b"}}})",
       8,
       {"Z"},
       ""},
      {"own value an object holding a value",
       R"({"replacementStrings": {"Parameter 8": {"value": {"value": ["n"]}}}})",
       8,
       {"Z"},
       ""},
      {"own value a number before a nested value",
       R"({"replacementStrings": {"Parameter 8": {"value": -1.5e3, "o": {"value": ["n"]}}}})",
       8,
       {"Z"},
       ""},
      {"parameter not an object",
       R"({"replacementStrings": {"Parameter 8": ["a"], "Parameter 9": {"value": ["b"]}}})",
       8,
       {"Z"},
       ""},
      {"parameter object not closed",
       R"({"replacementStrings": {"Parameter 8": {"value": ["a"], "o": {"value": []})",
       8,
       {"Z"},
       ""},
      {"white space around colons",
       "{\"replacementStrings\": {\"Parameter 8\"\t:\r\n{ \"opts\" : { \"value\" : [ \"i\" ] } ,\n"
       "  \"value\"\n:\t[ \"a\" ] } }}",
       8,
       {"Z"},
       "{\"replacementStrings\": {\"Parameter 8\"\t:\r\n{ \"opts\" : { \"value\" : [ \"i\" ] } ,\n"
       "  \"value\"\n:\t[\"Z\"] } }}"},
      {"keys with white space",
       kCrlfSkin,
       8,
       {"A2 Lead"},
       replaced(kCrlfSkin, "\"value\" : [ ]", "\"value\" : [\"A2 Lead\"]")},
  };
  for (const Case& c : cases) {
    // The patch edits its argument in place, so each row works on a copy and c.text remains to
    // compare with.
    std::string text = c.text;
    const bool changed = mpc::patch_parameter_list(text, c.parameter, c.names);
    // An equal list gives false just like a refusal, so the result tells whether the text changed,
    // not whether the parameter was found.
    EXPECT_EQ(changed, !c.want.empty()) << c.what;
    EXPECT_EQ(text, c.want.empty() ? c.text : c.want) << c.what;
  }
}

// Parameter 8 takes the model names and parameter 9 the cab names. Both arrays come after the
// 150000 bytes of padding, so a reader that stopped after its first 64 KiB would find neither.
TEST(SkinFile, UpdatesBothListsInTheFile) {
  const std::string folder = scratch_dir("skin-update");
  const std::string path = folder + "/Plugin Skins/TUI.json";
  write_text(path, kPrettySkin);
  // Two of the names read like keys. Once they stand in the model list, a plain search for
  // Parameter 9 or tabs would stop inside that list.
  const Names models{"A2 Lead", "tabs", "Parameter 9"};
  const Names irs{"Off", "4x12 [V30]"};
  mpc::update_skin_file(folder, 8, 9, models, irs);
  // The inner call swaps the model array and the outer one the cab array; everything else must
  // come back unchanged.
  const std::string want = replaced(replaced(kPrettySkin, kPrettyModels, R"(["A2 Lead", "tabs", "Parameter 9"])"),
                                    kPrettyIrs, R"(["Off", "4x12 [V30]"])");
  EXPECT_EQ(read_text(path), want);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // The same lists again: the file is not rewritten (same inode, no temporary).
  struct stat before {};
  // The text could not show a needless rewrite, since it would be the same. The inode can: a new
  // file renamed over the old one has a different number, as both exist until the rename.
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  mpc::update_skin_file(folder, 8, 9, models, irs);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_text(path), want);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Without a folder no path is formed, and the update has to return without writing. A folder that
// has no skin file is not given one.
TEST(SkinFile, MissingFileOrFolderWritesNothing) {
  EXPECT_EQ(mpc::skin_file_path(""), "");
  EXPECT_EQ(mpc::skin_file_path("/p"), "/p/Plugin Skins/TUI.json");
  mpc::update_skin_file("", 8, 9, {"A"}, {"Off"});
  const std::string folder = scratch_dir("skin-missing");
  mpc::update_skin_file(folder, 8, 9, {"A"}, {"Off"});
  // Neither the Plugin Skins folder nor a temporary may appear.
  EXPECT_TRUE(fs::is_empty(folder));
}

// Each case blocks the temporary before the update runs, so that the write fails at a different
// point: at the open for the folder, at the flush for the device. The original survives the second
// only if the result of the flush is checked before the temporary takes its place.
TEST(SkinFile, IncompleteWriteKeepsTheOriginal) {
  // The temporary cannot be opened (a folder is in the way), or its data only fails
  // when flushed (/dev/full takes a write smaller than the stdio buffer and fails at
  // the flush).
  struct Case {
    const char* what;
    bool full_device;
  };
  for (const Case c : {Case{"temporary not writable", false}, Case{"flush fails", true}}) {
    // /dev/full is not present on every system; where it cannot be written, only the folder case
    // runs.
    if (c.full_device && access("/dev/full", W_OK) != 0) continue;
    const std::string folder = scratch_dir("skin-incomplete");
    const std::string path = folder + "/Plugin Skins/TUI.json";
    // This skin fits the stdio buffer. The 150000 bytes of kPrettySkin would not, and the error
    // would then show before the final flush.
    write_text(path, kCrlfSkin);
    if (c.full_device) {
      // Opening the temporary follows the link, so the open succeeds and the data goes to a device
      // that reports no space left.
      fs::create_symlink("/dev/full", path + ".tmp");
    } else {
      fs::create_directory(path + ".tmp");
    }
    mpc::update_skin_file(folder, 8, 9, {"A2 Lead"}, {"Off"});
    // symlink_status looks at the entry itself. Had the temporary been renamed over the skin, path
    // would now be a link to the device. The ASSERT has to end the test then, because /dev/full
    // reads as endless zero bytes and read_text would not return.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.what;  // not the device
    EXPECT_EQ(read_text(path), kCrlfSkin) << c.what;
    // A temporary that was opened is removed; a folder in the way is not ours.
    EXPECT_EQ(fs::exists(fs::symlink_status(path + ".tmp")), !c.full_device) << c.what;
  }
}

// Eight threads race for one claim and just one may get true. The claim is held outside the test
// and nothing here gives it back, so a test that claimed earlier in the same process would upset
// the count.
TEST(SkinFile, OneThreadClaimsTheUpdate) {
  std::atomic<int> claimed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&claimed] {
      if (mpc::claim_skin_update()) ++claimed;
    });
  }
  // The threads have to end before the count is read and before claimed, which they use by
  // reference, goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed.load(), 1);
  EXPECT_FALSE(mpc::claim_skin_update());
}

// Python's json module reads every patched file back: the lists are the names, and
// outside the two arrays the text is the original's.
constexpr const char* kPythonCheck = R"(import json, pathlib, sys
dec = json.JSONDecoder()
for case in sorted(pathlib.Path(sys.argv[1]).iterdir()):
    orig = (case / "original.json").read_bytes().decode("utf-8")
    patched = (case / "Plugin Skins" / "TUI.json").read_bytes().decode("utf-8")
    want = json.loads((case / "names.json").read_text("utf-8"))
    lists = json.loads(patched)["replacementStrings"]
    news = []
    for n, names in want.items():
        assert lists["Parameter " + n]["value"] == names, (case.name, n)
        news.append("[" + ", ".join(json.dumps(s, ensure_ascii=False) for s in names) + "]")
    o = p = 0
    for new in sorted(news, key=patched.find):
        k = patched.find(new, p)
        assert k >= 0 and orig[o:o + k - p] == patched[p:k], case.name
        o += k - p
        assert orig[o] == "[", case.name
        o = dec.raw_decode(orig, o)[1]
        p = k + len(new)
    assert orig[o:] == patched[p:], case.name
print("checked", len(list(pathlib.Path(sys.argv[1]).iterdir())), "files")
)";

// Each case is a folder with the original text, the patched skin and the names expected back. The
// script decodes the patched file, then walks both texts together: the stretches outside the
// arrays must be equal, and at each new array it skips the old one in the original. Two skins
// times two name sets give the folders 0 to 3.
TEST(SkinFile, PythonReadsPatchedFiles) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  struct NameSet {
    Names models, irs;            // as the content library gives them
    Names want_models, want_irs;  // as they must read back
  };
  // Input and expected names differ twice, both in the first set: the tab is dropped and the byte
  // FF becomes U+FFFD.
  const NameSet sets[] = {
      {{"tabs", "Parameter 9", "A2 \"Lead\"", "back\\slash", "tab\there", "bad \xFF byte", "Caf\xC3\xA9", "x]y[z"},
       {"Off", "4x12 [V30]", "Greenback"},
       {"tabs", "Parameter 9", "A2 \"Lead\"", "back\\slash", "tabhere", "bad \xEF\xBF\xBD byte", "Caf\xC3\xA9",
        "x]y[z"},
       {"Off", "4x12 [V30]", "Greenback"}},
      {{"(no models)"}, {"Off"}, {"(no models)"}, {"Off"}},
  };
  const std::string root = scratch_dir("skin-python");
  // The script visits every entry of this folder, so check.py has to lie outside it.
  const std::string cases = root + "/cases";
  int index = 0;
  for (const std::string* skin : {&kPrettySkin, &kCrlfSkin}) {
    for (const NameSet& set : sets) {
      const std::string folder = cases + "/" + std::to_string(index++);
      write_text(folder + "/original.json", *skin);
      write_text(folder + "/Plugin Skins/TUI.json", *skin);
      // The wanted names are written, not the raw ones, because dump throws on invalid UTF-8 and
      // the first raw set holds some. The script appends the keys 8 and 9 to the word Parameter to
      // find the lists.
      write_text(folder + "/names.json", nlohmann::json{{"8", set.want_models}, {"9", set.want_irs}}.dump());
      mpc::update_skin_file(folder, 8, 9, set.models, set.irs);
    }
  }
  write_text(root + "/check.py", kPythonCheck);
  const std::string command = "/usr/bin/python3 '" + root + "/check.py' '" + cases + "'";
  // A failed assert ends Python with a non-zero status, which system passes on, so 0 means that
  // all four folders matched.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
