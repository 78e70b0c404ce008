/*
 * Checks how model version strings are matched, parsed and classified as supported, partly
 * supported or refused. The strict pattern is compared with a regular expression and tried on huge
 * strings, while the parser is tested separately because it accepts looser text. Most
 * classification cases go through one helper that turns a return, a warning or an exception into a
 * comparable string. A last test runs the check from several threads at once.
 */
#include "engine/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs check_model_version and reports "ok", "warn" (ok plus the warning line)
// or the exception message.
std::string outcome(const std::string& version) {
  // Capturing has to be ended on both paths, so the exception is caught here and the captured text
  // is fetched after the try block.
  testing::internal::CaptureStderr();
  std::string result;
  try {
    nam::check_model_version(version);
    result = "ok";
  } catch (const std::exception& e) {
    result = e.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The full warning text is compared here, so "warn" in the table stands for that exact line.
  if (result == "ok" && !err.empty()) {
    EXPECT_EQ(err, "Model config is a partially-supported version " + version + ". Continuing with partial support.\n");
    result = "warn";
  }
  return result;
}

// Patches of 0.5 and 0.6 pass, and 0.7 passes up to 0.7.0; later 0.7 patches only warn. The last
// row has a valid pattern, but its patch number does not fit an int, so it fails with a different
// message.
TEST(Version, SupportLevels) {
  const std::string unsupported = "Model config is an unsupported version ";
  const struct {
    std::string version;
    std::string expected;
  } cases[] = {
      {"0.5.0", "ok"},
      {"0.6.3", "ok"},
      {"0.7.0", "ok"},
      {"0.5.99", "ok"},
      {"0.7.1", "warn"},
      {"0.7.12", "warn"},
      {"0.4.9", unsupported + "0.4.9."},
      {"0.8.0", unsupported + "0.8.0."},
      {"1.0.0", unsupported + "1.0.0."},
      {"1.7.0", unsupported + "1.7.0."},
      {"0.7", unsupported + "0.7."},
      {"v0.7.0", unsupported + "v0.7.0."},
      {"0.7.0-beta", unsupported + "0.7.0-beta."},
      {" 0.7.0", unsupported + " 0.7.0."},
      {"0.7.0\n", unsupported + "0.7.0\n."},
      {"", unsupported + "."},
      {"0.5.99999999999", "Version string out of range: 0.5.99999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.version), c.expected) << c.version;
}

// The pattern check must answer exactly as a whole-string ^\d+\.\d+\.\d+$ does.
TEST(Version, PatternAgreesWithTheRegex) {
  const std::regex pattern(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
  const char* samples[] = {"0.7.0",       "10.20.30",      "0.7",          "0.7.0.", ".0.7.0", "0..7.0", "0.7.0.1",
                           "a.b.c",       "0.7.0 ",        "0.7.0\n",      "+0.7.0", "-0.7.0", "0.7.x",  "1.2.3\0",
                           "00.000.0000", "1.2.3\xd9\xa0", "\xd9\xa0.1.2", "..",     "1..",    "",       "9"};
  for (const char* s : samples) {
    EXPECT_EQ(nam::matches_version_pattern(s), std::regex_match(std::string(s), pattern)) << s;
  }
}

// A backtracking matcher recurses per character: a version string of some tens
// of thousands of digits from a crafted file must be refused, not overflow.
TEST(Version, HugeVersionStringsAreRefusedWithoutRecursion) {
  const std::string digits(200000, '7');
  EXPECT_FALSE(nam::matches_version_pattern(digits));
  // The wrong character comes last, so the whole string has to be scanned before it is refused.
  EXPECT_FALSE(nam::matches_version_pattern(digits + "." + digits + "x"));
  EXPECT_TRUE(nam::matches_version_pattern("0." + digits + ".0"));
  EXPECT_EQ(outcome(digits), "Model config is an unsupported version " + digits + ".");
  // The pattern accepts this string; it is the conversion to a number that fails.
  EXPECT_THROW(nam::check_model_version("0.5." + digits), std::out_of_range);
}

TEST(Version, ParseVersion) {
  // The parser is looser than the pattern: it skips leading space, takes a plus sign and ignores
  // what follows the digits, so "2x" gives 2 and "6\n7" gives 6.
  const nam::Version v = nam::parse_version("1.2x.3");
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.patch, 3);
  const nam::Version w = nam::parse_version(" 4.+5.6\n7");
  EXPECT_EQ(w.major, 4);
  EXPECT_EQ(w.minor, 5);
  EXPECT_EQ(w.patch, 6);

  const struct {
    const char* text;
    const char* message;
  } errors[] = {
      {"1.x.3", "Invalid version string: 1.x.3"},
      {"1.2", "Invalid version string: 1.2"},
      {"", "Invalid version string: "},
      {"1.-2.3", "Negative version component: 1.-2.3"},
      {"1.2.99999999999", "Version string out of range: 1.2.99999999999"},
  };
  // Either exception type is accepted here; the message tells the cases apart.
  for (const auto& e : errors) {
    try {
      nam::parse_version(e.text);
      ADD_FAILURE() << e.text;
    } catch (const std::invalid_argument& ex) {
      EXPECT_EQ(std::string(ex.what()), e.message);
    } catch (const std::out_of_range& ex) {
      EXPECT_EQ(std::string(ex.what()), e.message);
    }
  }
}

TEST(Version, Constants) {
  EXPECT_EQ(nam::current_version, "0.7.0");
  EXPECT_EQ(nam::earliest_version, "0.5.0");
}

TEST(Version, ConcurrentChecks) {
  std::vector<std::thread> threads;
  // Each thread writes its own slot, so no lock is needed, and the counts are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        try {
          // Odd rounds have to pass and even rounds have to throw; either surprise adds one
          // failure.
          nam::check_model_version(i % 2 ? "0.6.1" : "0.9.0");
          if (i % 2 == 0) ++failures[t];
        } catch (const std::runtime_error&) {
          if (i % 2) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
