/*
 * Drives the plugin base through TestPlugin and TestHost, with no real host. Tables of cases check
 * the static conversions between plain values, normalised values and text, which take a ParamInfo
 * and need no stored value. Later tests write stored values, read them back and match them against
 * the changes the fixture recorded. The program test also reads the calls that TestHost collects
 * in static members, so it clears them first. The last test stores from one thread while another
 * reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/plugin/plugin_base_fixture.h"

using mpc::Plugin;
using tq::test::TestHost;
using tq::test::TestPlugin;
namespace t = tq::test;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PluginBase, MappingsBetweenPlainAndNormalised) {
  TestPlugin p;
  struct Case {
    int32_t param;
    bool to_normalized;
    float in, expected, tolerance;
  } cases[] = {
      {t::kGain, true, 0.0f, 24.0f / 36.0f, 1e-6f},
      {t::kGain, true, 100.0f, 1.0f, 0},
      {t::kGain, true, -kInf, 0.0f, 0},
      {t::kGain, true, kInf, 1.0f, 0},
      {t::kGain, false, 0.6667f, 0.0f, 2e-3f},
      {t::kGain, false, kNaN, -24.0f, 0},  // readers never see NaN
      {t::kMode, true, 1.0f, 1.0f / 3.0f, 1e-6f},
      {t::kMode, true, 5.0f, 1.0f, 0},
      {t::kMode, false, 0.5f, 2.0f, 0},  // 1.5 rounds away from zero
      {t::kMode, false, 1.7f, 3.0f, 0},  // clamped to 1 first
      {t::kMode, false, -0.3f, 0.0f, 0},
      {t::kSwitch, true, 0.5f, 1.0f, 0},
      {t::kSwitch, true, 0.49f, 0.0f, 0},
      {t::kSwitch, false, 0.49f, 0.0f, 0},
      {t::kSwitch, false, 0.5f, 1.0f, 0},
      {t::kSteps, true, 5.0f, 0.5f, 0},
      {t::kSteps, true, 11.0f, 1.0f, 0},
      {t::kSteps, false, 0.25f, 3.0f, 0},  // 2.5 rounds away from zero
      {t::kLongName, true, 200.0f, 1.0f / 3.0f, 1e-6f},
      {t::kLongName, true, 2.0f, 0.0f, 0},
      {t::kLongName, false, 1.0f / 3.0f, 200.0f, 0.01f},
      {t::kSkewed, true, 25.0f, 0.0625f, 1e-7f},
      {t::kSkewed, false, 0.0625f, 25.0f, 1e-4f},
      {t::kSingle, true, 5.0f, 0.0f, 0},
      {t::kSingle, false, 0.9f, 0.0f, 0},
      {t::kFixed, true, 100.0f, 0.0f, 0},
      {t::kFixed, false, 0.7f, 3.0f, 0},
  };
  for (const Case& c : cases) {
    const mpc::ParamInfo& info = p.param_info(c.param);
    const float got = c.to_normalized ? Plugin::to_normalized(info, c.in) : Plugin::to_plain(info, c.in);
    EXPECT_NEAR(got, c.expected, c.tolerance)
        << info.id << (c.to_normalized ? " to_normalized(" : " to_plain(") << c.in << ")";
  }
  // A choice without texts maps everything to 0.
  mpc::ParamInfo empty{mpc::ParamKind::Choice, "e", "E", "", 0, 0, 0, 1, false, 0, true, {}};
  EXPECT_EQ(Plugin::to_normalized(empty, 3.0f), 0.0f);
  EXPECT_EQ(Plugin::to_plain(empty, 1.0f), 0.0f);
  // A kind outside the four maps like a float, the log mapping included, both ways.
  mpc::ParamInfo other{
      static_cast<mpc::ParamKind>(7), "k", "K", "Hz", 20.0f, 20000.0f, 1000.0f, 1.0f, true, 0, true, {}};
  EXPECT_NEAR(Plugin::to_normalized(other, 200.0f), 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(Plugin::to_plain(other, 1.0f / 3.0f), 200.0f, 0.01f);
  // An int whose bounds are not whole numbers still rounds inside them.
  mpc::ParamInfo odd{mpc::ParamKind::Int, "o", "O", "", -0.5f, 10.5f, 0, 1, false, 0, true, {}};
  // The low end maps to -0.5, which rounded away from zero would be -1 and below the minimum, so 0
  // is expected. The high end maps to 10.5, which would round to 11, so 10 is expected.
  EXPECT_EQ(Plugin::to_plain(odd, 0.0f), 0.0f);
  EXPECT_EQ(Plugin::to_plain(odd, 1.0f), 10.0f);
}

// Choices clamp to the first or last text, so 7 shows D and -2 shows A, while the int only rounds:
// -2.5 shows -3 although the range starts at 0. The gain -1.25 lies exactly between two
// one-decimal texts and must come out with the even digit.
TEST(PluginBase, DisplayTexts) {
  TestPlugin p;
  struct Case {
    int32_t param;
    float plain;
    const char* text;
  } cases[] = {
      {t::kGain, 0.0f, "0.0"},    {t::kGain, -0.04f, "0.0"},  // no "-0.0"
      {t::kGain, -1.25f, "-1.2"}, {t::kGain, 3.14159f, "3.1"}, {t::kGain, -0.06f, "-0.1"}, {t::kSteps, 4.5f, "5"},
      {t::kSteps, -2.5f, "-3"},   {t::kMode, 1.6f, "C"},       {t::kMode, 7.0f, "D"},      {t::kMode, -2.0f, "A"},
      {t::kSwitch, 0.7f, "On"},   {t::kSwitch, 0.2f, "Off"},   {t::kFixed, 3.0f, "3.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Plugin::display_text(p.param_info(c.param), c.plain), c.text)
        << p.param_info(c.param).id << " " << c.plain;
  }
  mpc::ParamInfo empty{mpc::ParamKind::Choice, "e", "E", "", 0, 0, 0, 1, false, 0, true, {}};
  EXPECT_EQ(Plugin::display_text(empty, 0.0f), "");
  // The host display goes through format_parameter first.
  EXPECT_EQ(p.parameter_display(t::kHidden), "custom");
  EXPECT_EQ(p.parameter_display(t::kSteps), "5");
  EXPECT_EQ(p.parameter_display(99), "");
}

// A choice accepts only one of its texts, case included, so even the number 1 is refused. A switch
// tries its words and then a number, rounded, so 0.4 gives 0. Numbers may have leading blanks and
// trailing text, as in -12 dB.
TEST(PluginBase, ParsesTypedValues) {
  TestPlugin p;
  struct Case {
    int32_t param;
    const char* text;
    // nullopt means refused, which is not the same as a parsed 0: 1e999 overflows and is refused,
    // while 1e-999 underflows to an accepted 0.
    std::optional<float> value;
  } cases[] = {
      {t::kSwitch, "on", 1.0f},
      {t::kSwitch, "On", 1.0f},
      {t::kSwitch, "off", 0.0f},
      {t::kSwitch, "Off", 0.0f},
      {t::kSwitch, "ON", std::nullopt},  // falls to the number step
      {t::kSwitch, "onx", std::nullopt},
      {t::kSwitch, "1", 1.0f},
      {t::kSwitch, "0.4", 0.0f},
      {t::kMode, "C", 2.0f},
      {t::kMode, "c", std::nullopt},
      {t::kMode, "1", std::nullopt},
      {t::kMode, "CC", std::nullopt},
      {t::kGain, "-12 dB", -12.0f},
      {t::kGain, "  3.5", 3.5f},
      {t::kGain, "+2", 2.0f},
      {t::kGain, "abc", std::nullopt},
      {t::kGain, "", std::nullopt},
      {t::kGain, "nan", std::nullopt},
      {t::kGain, "inf", std::nullopt},
      {t::kGain, "1e999", std::nullopt},
      {t::kGain, "1e300", std::nullopt},  // finite double, infinite float
      {t::kGain, "1e-999", 0.0f},
      {t::kGain, "0x10", 16.0f},
      {t::kSteps, "7", 7.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Plugin::parse_value(p.param_info(c.param), c.text), c.value)
        << p.param_info(c.param).id << " '" << c.text << "'";
  }
  EXPECT_EQ(Plugin::parse_value(p.param_info(t::kGain), nullptr), std::nullopt);
}

// The rows share one parameter and depend on their order, since a NaN row expects what the row
// before it stored. After set_plain(-6) has stored (-6 + 24) / 36 = 0.5, NaN must leave 0.5.
TEST(PluginBase, StoresRejectNaNAndClampEverythingElse) {
  TestPlugin p;
  EXPECT_EQ(p.normalized_value(t::kSteps), 0.5f);  // starts at the default
  struct Case {
    bool plain;
    float in, stored;
  } cases[] = {
      {false, 0.3f, 0.3f}, {false, 1.7f, 1.0f},  {false, -0.2f, 0.0f}, {false, kInf, 1.0f},
      {false, kNaN, 1.0f}, {false, -kInf, 0.0f}, {false, kNaN, 0.0f},  {true, -6.0f, 0.5f},
      {true, kNaN, 0.5f},  {true, kInf, 1.0f},   {true, -kInf, 0.0f},  {true, -30.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const size_t before = p.changes.size();
    if (c.plain)
      p.set_plain(t::kGain, c.in);
    else
      p.set_normalized(t::kGain, c.in);
    EXPECT_EQ(p.normalized_value(t::kGain), c.stored) << (c.plain ? "set_plain " : "set_normalized ") << c.in;
    // A rejected value is not reported either.
    EXPECT_EQ(p.changes.size(), before + (std::isnan(c.in) ? 0 : 1)) << c.in;
    // The reported value has to be the one a reader gets after clamping, not the one passed in:
    // storing 1.7 reports 12 dB.
    if (!std::isnan(c.in)) {
      EXPECT_EQ(p.changes.back().plain, p.plain_value(t::kGain));
    }
  }
  for (int32_t bad : {-1, int32_t{t::kTestParams}, 1 << 30}) {
    p.set_normalized(bad, 0.5f);
    p.set_plain(bad, 0.5f);
    EXPECT_FALSE(p.store_normalized(bad, 0.5f));
    EXPECT_EQ(p.normalized_value(bad), 0.0f);
    EXPECT_EQ(p.plain_value(bad), 0.0f);
  }
  // Twelve rows less the three NaN ones; the calls with bad indices have added nothing.
  EXPECT_EQ(p.changes.size(), 9u);
  p.set_normalized(t::kFixed, 0.8f);  // min = max: always normalised 0 in effect
  EXPECT_EQ(p.plain_value(t::kFixed), 3.0f);
}

TEST(PluginBase, ProgramsReportChangesToTheHost) {
  TestHost::clear();
  TestPlugin p;
  vst2::Effect record{};
  p.effect = &record;
  p.host_callback = &TestHost::callback;

  p.set_program(1);  // Crunch: gain -6, mode 2, switch on; the rest stays
  EXPECT_EQ(p.current_program(), 1);
  EXPECT_EQ(p.current_program_name(), "Crunch");
  EXPECT_EQ(p.plain_value(t::kGain), -6.0f);
  EXPECT_EQ(p.plain_value(t::kMode), 2.0f);
  EXPECT_EQ(p.plain_value(t::kSwitch), 1.0f);
  EXPECT_EQ(p.plain_value(t::kSteps), 5.0f);
  // Three automations, one for each value Crunch lists, then one display refresh. This is an
  // ASSERT because the checks below index these entries.
  ASSERT_EQ(TestHost::calls.size(), 4u);
  // The host is told normalised values, so gain -6 arrives as (-6 + 24) / 36.
  const float expected_opts[] = {0.5f, 2.0f / 3.0f, 1.0f};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(TestHost::calls[i].opcode, vst2::audioMasterAutomate);
    EXPECT_EQ(TestHost::calls[i].index, i);
    EXPECT_FLOAT_EQ(TestHost::calls[i].opt, expected_opts[i]);
  }
  EXPECT_EQ(TestHost::calls[3].opcode, vst2::audioMasterUpdateDisplay);
  EXPECT_TRUE(p.take_reset_request());
  // Taking the request clears it, so a second take finds none.
  EXPECT_FALSE(p.take_reset_request());

  // Same values again: nothing to automate, the display is still refreshed.
  TestHost::calls.clear();
  p.set_program(1);
  EXPECT_EQ(TestHost::count(vst2::audioMasterAutomate), 0);
  EXPECT_EQ(TestHost::count(vst2::audioMasterUpdateDisplay), 1);

  // Invalid indices change nothing and call nobody.
  TestHost::calls.clear();
  (void)p.take_reset_request();
  // Two programs exist at this point, so 2 is the first index past the end.
  for (int32_t bad : {-1, 2, 1000}) p.set_program(bad);
  EXPECT_TRUE(TestHost::calls.empty());
  EXPECT_EQ(p.current_program(), 1);
  EXPECT_FALSE(p.take_reset_request());

  // A NaN in a program keeps the old value; the rest still applies.
  p.add_program("Broken", {kNaN, 7.0f});
  // add_program has appended a third entry, so index 2 is now valid. Mode 7 is clamped to 3.
  p.set_program(2);
  EXPECT_EQ(p.plain_value(t::kGain), -6.0f);
  EXPECT_EQ(p.plain_value(t::kMode), 3.0f);

  // Without a host callback nothing is called back.
  TestHost::calls.clear();
  p.host_callback = nullptr;
  p.set_program(0);
  EXPECT_TRUE(TestHost::calls.empty());
  EXPECT_EQ(p.plain_value(t::kGain), 0.0f);

  TestPlugin empty(false);
  EXPECT_EQ(empty.current_program_name(), "Default");
  // With no programs even index 0 is out of range, although the name still reads Default.
  empty.set_program(0);
  EXPECT_FALSE(empty.take_reset_request());
}

// Host threads write while the audio thread reads: a reader sees whole values only.
TEST(PluginBase, ValueCellsAreSafeAcrossThreads) {
  TestPlugin p;
  p.set_normalized(t::kGain, 0.25f);
  // 0.25 and 0.75 of -24..12 dB are -15 and 3, the two values a reader may see.
  const float a = p.plain_value(t::kGain);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) p.store_normalized(t::kGain, (i & 1) ? 0.75f : 0.25f);
    done = true;
  });
  p.store_normalized(t::kGain, 0.75f);
  const float b = Plugin::to_plain(p.param_info(t::kGain), 0.75f);
  long reads = 0, odd = 0;
  // At least 1000 reads are made even when the writer finishes first.
  while (!done.load() || reads < 1000) {
    const float v = p.plain_value(t::kGain);
    odd += (v != a && v != b);
    ++reads;
  }
  // The thread uses p and done by reference, so it has to end before they go out of scope.
  writer.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
