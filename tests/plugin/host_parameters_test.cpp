// The 54 parameters and 8 factory programs as tabled, and the value texts against
// the C library in the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/parameter_table.h"
#include "tests/plugin/host_fixture.h"

namespace {

using mpc::ParamInfo;
using mpc::ParamKind;
using mpc::Plugin;
using tq::test::bare_plugin;

// Expected values of one parameter. A row's position in kTable is the parameter's index:
// TableWithoutContent compares row i with param_info(i), and FactoryPrograms takes the def column
// as the starting point of every program, so a row moved by mistake fails in both.
struct Row {
  const char* id;
  const char* name;
  ParamKind kind;
  const char* unit;
  float min, max, def;
  int decimals;
};
// One-letter names keep a table row on one line. C is also used below to pick out the choice
// parameters.
constexpr ParamKind F = ParamKind::Float, B = ParamKind::Bool, C = ParamKind::Choice;
// clang-format off
#define KNOB(id, name, def) {id, name, F, "", 0, 10, def, 1}
// Switches made with this macro are off by default. "eq" and "norm" start at 1, which is why they
// are written out in full.
#define SWITCH(id, name) {id, name, B, "", 0, 1, 0, 2}
// For a choice, max is the index of the last entry, so the list has max + 1 entries: "dl_time"
// with 7 has eight note values. "fz_fat" stands last, apart from the other fuzz rows, because
// position is index and a row put in earlier would shift all that follow.
const Row kTable[] = {
    {"output", "Output", F, "dB", -24, 12, 0, 1},
    {"input", "Input", F, "dB", -24, 24, 0, 1},
    {"gate", "Gate", F, "dB", -80, -30, -80, 0},
    KNOB("bass", "Bass", 5), KNOB("middle", "Middle", 5), KNOB("treble", "Treble", 5),
    {"eq", "EQ", B, "", 0, 1, 1, 2},
    {"norm", "Normalize", B, "", 0, 1, 1, 2},
    {"model", "Model", C, "", 0, 0, 0, 2},
    {"cab", "Cab IR", C, "", 0, 0, 0, 2},
    {"quality", "Quality", C, "", 0, 1, 0, 2},
    {"looppos", "Loop Position", C, "", 0, 1, 0, 2},
    SWITCH("comp_on", "Comp On"), KNOB("comp_sus", "Comp Sustain", 5), KNOB("comp_lvl", "Comp Level", 5),
    SWITCH("drv_on", "Drive On"), KNOB("drv_drive", "Drive Drive", 4), KNOB("drv_tone", "Drive Tone", 5),
    KNOB("drv_lvl", "Drive Level", 5),
    SWITCH("fz_on", "Fuzz On"), KNOB("fz_fuzz", "Fuzz Fuzz", 6), KNOB("fz_starve", "Fuzz Bias", 5),
    KNOB("fz_lvl", "Fuzz Volume", 5),
    SWITCH("ch_on", "Chorus On"), KNOB("ch_rate", "Chorus Rate", 3), KNOB("ch_depth", "Chorus Depth", 5),
    KNOB("ch_mix", "Chorus Mix", 5),
    SWITCH("vb_on", "Vibrato On"), KNOB("vb_rate", "Vibrato Rate", 5), KNOB("vb_depth", "Vibrato Depth", 5),
    KNOB("vb_rise", "Vibrato Rise", 3),
    SWITCH("ph_on", "Phaser On"), KNOB("ph_rate", "Phaser Rate", 3), KNOB("ph_depth", "Phaser Depth", 6),
    KNOB("ph_res", "Phaser Resonance", 4),
    SWITCH("fl_on", "Flanger On"), KNOB("fl_rate", "Flanger Rate", 3), KNOB("fl_depth", "Flanger Depth", 6),
    KNOB("fl_manual", "Flanger Manual", 4), KNOB("fl_fb", "Flanger Feedback", 5),
    SWITCH("dl_on", "Delay On"), {"dl_time", "Delay Time", C, "", 0, 7, 4, 2}, KNOB("dl_fb", "Delay Feedback", 4),
    KNOB("dl_mix", "Delay Mix", 3),
    SWITCH("ec_on", "Echo On"), {"ec_time", "Echo Time", C, "", 0, 7, 2, 2}, KNOB("ec_rep", "Echo Repeats", 4),
    KNOB("ec_mix", "Echo Mix", 3),
    SWITCH("rv_on", "Reverb On"), {"rv_type", "Reverb Type", C, "", 0, 3, 1, 2}, KNOB("rv_decay", "Reverb Decay", 4),
    KNOB("rv_tone", "Reverb Tone", 6), KNOB("rv_mix", "Reverb Mix", 3),
    SWITCH("fz_fat", "Fuzz Fat"),
};
#undef KNOB
#undef SWITCH
// clang-format on

TEST(HostParameters, TableWithoutContent) {
  auto p = bare_plugin("params");
  // These two checks must stop the test, not just report: the loop below reads both tables up to
  // index 53 and would run past the end of a shorter one.
  ASSERT_EQ(p->num_params(), 54);
  ASSERT_EQ(std::size(kTable), 54u);
  for (int32_t i = 0; i < 54; ++i) {
    const Row& r = kTable[i];
    const ParamInfo& info = p->param_info(i);
    EXPECT_EQ(info.id, r.id) << i;
    EXPECT_EQ(info.name, r.name) << i;
    EXPECT_EQ(info.kind, r.kind) << r.id;
    EXPECT_EQ(info.unit, r.unit) << r.id;
    EXPECT_EQ(info.min, r.min) << r.id;
    EXPECT_EQ(info.max, r.max) << r.id;
    // Exact comparison works here since all table values are whole numbers, which a float holds
    // without rounding.
    EXPECT_EQ(info.default_value, r.def) << r.id;
    EXPECT_EQ(info.decimals, r.decimals) << r.id;
    EXPECT_EQ(info.skew, 1.0f) << r.id;
    EXPECT_FALSE(info.log) << r.id;
    EXPECT_TRUE(info.automatable) << r.id;
    // A new plugin must already stand at its defaults, before a host sets anything or picks a
    // program.
    EXPECT_EQ(p->plain_value(i), r.def) << r.id;
    if (info.kind == C) {
      EXPECT_EQ(info.choices.size(), static_cast<size_t>(r.max) + 1) << r.id;
    }
  }
  // The order counts as much as the texts, because the plain value is an index into this list: the
  // delay's default 4 is "1/8D" and the echo's default 2 is "1/8".
  const std::vector<std::string> notes{"1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2"};
  EXPECT_EQ(p->param_info(mpc::kParamDlTime).choices, notes);
  EXPECT_EQ(p->param_info(mpc::kParamEcTime).choices, notes);
  EXPECT_EQ(p->param_info(mpc::kParamRvType).choices, (std::vector<std::string>{"Room", "Hall", "Plate", "Shimmer"}));
  EXPECT_EQ(p->param_info(mpc::kParamModel).choices, std::vector<std::string>{"(no models)"});
  EXPECT_EQ(p->param_info(mpc::kParamCab).choices, std::vector<std::string>{"Off"});
  // With a single entry the range is 0 to 0, so a normalized value cannot be worked back from the
  // plain one. The 0.8 must be kept as the host gave it while the plain value stays 0.
  p->set_normalized(mpc::kParamModel, 0.8f);
  EXPECT_EQ(p->normalized_value(mpc::kParamModel), 0.8f);
  EXPECT_EQ(p->plain_value(mpc::kParamModel), 0.0f);
}

TEST(HostParameters, ContentChoicesAndDefaults) {
  const std::string dir = tq::test::scratch_dir("params_content");
  // The expected lists below follow from these names: the extension is dropped, the entries are in
  // alphabetical order, and cabinets get "Off" in front.
  for (const char* f : {"Content/Models/A2 Lead.nam", "Content/Models/JCM800 Crunch 1 Bright.nam",
                        "Content/Models/Zed.nam", "Content/IRs/Greenback.wav", "Content/IRs/Marshall 4x12 V30.wav"})
    tq::test::touch(dir + "/" + f);
  mpc::VelloxTonequarry p(dir);
  EXPECT_EQ(p.param_info(mpc::kParamModel).choices,
            (std::vector<std::string>{"A2 Lead", "JCM800 Crunch 1 Bright", "Zed"}));
  // Three models give the indices 0 to 2, so the range follows the number of files found and no
  // longer the 0 of kTable.
  EXPECT_EQ(p.param_info(mpc::kParamModel).max, 2.0f);
  // The default is the second entry, so a default simply left at index 0 would fail here.
  EXPECT_EQ(p.plain_value(mpc::kParamModel), 1.0f);
  EXPECT_EQ(p.param_info(mpc::kParamCab).choices, (std::vector<std::string>{"Off", "Greenback", "Marshall 4x12 V30"}));
  // Index 2 is the second cabinet file, because "Off" takes index 0.
  EXPECT_EQ(p.plain_value(mpc::kParamCab), 2.0f);
  EXPECT_EQ(p.content().model_param(), mpc::kParamModel);
  EXPECT_EQ(p.content().cab_param(), mpc::kParamCab);
  // Programs must carry the defaults that came from the content. With the 0 of kTable, choosing a
  // program would move the plugin to the first model and switch the cabinet off.
  for (const mpc::Program& program : p.programs()) {
    EXPECT_EQ(program.values[mpc::kParamModel], 1.0f) << program.name;
    EXPECT_EQ(program.values[mpc::kParamCab], 2.0f) << program.name;
  }
}

TEST(HostParameters, FactoryPrograms) {
  auto p = bare_plugin("programs");
  using V = std::vector<std::pair<int32_t, float>>;
  // Each entry lists just the values that differ from the defaults, which is why "Default" is
  // empty. The order is the program number.
  const std::pair<const char*, V> want[] = {
      {"Default", {}},
      {"Clean + Verb",
       {{mpc::kParamRvOn, 1}, {mpc::kParamRvMix, 2.5f}, {mpc::kParamCompOn, 1}, {mpc::kParamCompSus, 4}}},
      {"Crunch + Drive",
       {{mpc::kParamDrvOn, 1},
        {mpc::kParamDrvDrive, 3},
        {mpc::kParamDrvLvl, 6},
        {mpc::kParamDlOn, 1},
        {mpc::kParamDlMix, 2},
        {mpc::kParamRvOn, 1},
        {mpc::kParamRvMix, 2}}},
      {"Velcro Fuzz", {{mpc::kParamFzOn, 1}, {mpc::kParamFzFuzz, 7}, {mpc::kParamFzStarve, 6}}},
      {"Wide Chorus", {{mpc::kParamChOn, 1}, {mpc::kParamRvOn, 1}, {mpc::kParamRvMix, 2}}},
      {"Tape Echo Lead",
       {{mpc::kParamDrvOn, 1},
        {mpc::kParamDrvDrive, 5},
        {mpc::kParamEcOn, 1},
        {mpc::kParamEcMix, 3.5f},
        {mpc::kParamEcRep, 4.5f},
        {mpc::kParamRvOn, 1},
        {mpc::kParamRvMix, 2}}},
      {"Jet Flanger", {{mpc::kParamFlOn, 1}, {mpc::kParamFlRate, 2}, {mpc::kParamFlFb, 7}}},
      {"Vibrato Swirl",
       {{mpc::kParamVbOn, 1},
        {mpc::kParamVbDepth, 6},
        {mpc::kParamPhOn, 1},
        {mpc::kParamPhRate, 2},
        {mpc::kParamRvOn, 1}}},
  };
  ASSERT_EQ(p->num_programs(), 8);
  for (int k = 0; k < 8; ++k) {
    const mpc::Program& program = p->programs()[k];
    EXPECT_EQ(program.name, want[k].first);
    ASSERT_EQ(program.values.size(), 54u);
    std::vector<float> expected;
    // All 54 defaults are laid down first and the listed values go on top. "Velcro Fuzz" therefore
    // changes three values, and a stray change to one of the other 51 fails the comparison too.
    for (const Row& r : kTable) expected.push_back(r.def);
    for (const auto& [index, value] : want[k].second) expected[index] = value;
    EXPECT_EQ(program.values, expected) << program.name;
  }
  // Jet Flanger after Vibrato Swirl turns phaser and reverb off again.
  p->set_program(7);
  // Program 6 names neither phaser nor reverb, so they go off only if a program sets all its
  // values and not just those that differ from the defaults.
  p->set_program(6);
  EXPECT_EQ(p->plain_value(mpc::kParamPhOn), 0.0f);
  EXPECT_EQ(p->plain_value(mpc::kParamRvOn), 0.0f);
  EXPECT_EQ(p->plain_value(mpc::kParamFlOn), 1.0f);
}

TEST(HostParameters, DisplayTexts) {
  auto p = bare_plugin("display");
  struct Case {
    int32_t index;
    float normalized;  // < 0: the default
    const char* text;
  };
  // The cases share one plugin and run in order, so a row that reads a default must come before a
  // row that sets the same parameter. In the last row 0.6666 of the range -24 to 12 is -0.0024,
  // which rounds to zero and must appear without a minus sign.
  const Case cases[] = {
      {mpc::kParamDlTime, -1, "1/8D"}, {mpc::kParamDlTime, 1, "1/2"},       {mpc::kParamEcTime, -1, "1/8"},
      {mpc::kParamGate, -1, "-80"},    {mpc::kParamOutput, -1, "0.0"},      {mpc::kParamEq, -1, "On"},
      {mpc::kParamFzFat, -1, "Off"},   {mpc::kParamRvType, -1, "Hall"},     {mpc::kParamModel, -1, "(no models)"},
      {mpc::kParamCab, 1, "Off"},      {mpc::kParamOutput, 0.6666f, "0.0"},
  };
  for (const Case& c : cases) {
    if (c.normalized >= 0) p->set_normalized(c.index, c.normalized);
    EXPECT_EQ(p->parameter_display(c.index), c.text) << c.index;
  }
}

// Display and parse give what snprintf and strtod give in the C locale, also while
// the process runs in a decimal-comma locale.
TEST(HostParameters, DisplayAndParseMatchTheCLibrary) {
  ParamInfo knob;
  knob.kind = ParamKind::Float;
  knob.min = -1e9f;
  // The range is wider than any finite number in the texts below, so it cannot affect what they
  // parse to. Some of the values to display lie far outside it and must still be printed as they
  // are.
  knob.max = 1e9f;
  // Chosen for rounding and sign: -0.04 becomes a negative zero at one decimal, 2.5 is a tie at
  // none, and 3.0e38 has 39 digits before the point.
  const float values[] = {0.0f,  -0.04f, 0.05f, 0.15f,  2.5f,    -12.25f,  1234.5678f,
                          1e-7f, -3.0f,  0.95f, 99.99f, 3.0e38f, -2.5e37f, -1e-30f};
  // The first ten start with a number that strtod reads, some with spaces before or other text
  // after it. The last nine give no number or none that is finite as a float.
  const char* texts[] = {"-12", " -12 dB", "+3.5", "1e3", "1e-999", "-1e-999",   "0x10",  ".5",    "5.", "  7e-2x",
                         "abc", "",        "-",    "nan", "inf",    "-infinity", "1e999", "1e300", "NaN"};
  const bool comma = tq::test::use_decimal_comma_locale();
  std::vector<std::string> shown, parsed_ok;
  // The first pass runs in the comma locale, if there is one, and only records results. The second
  // runs in the C locale, records again and compares with the C library.
  for (int pass = 0; pass < 2; ++pass) {
    // snprintf and strtod follow the process locale, so they can serve as the reference only after
    // this switch. It also leaves the C locale set for later tests.
    if (pass == 1) std::setlocale(LC_ALL, "C");
    // A negative precision is printf's default of 6; long texts are cut at 63 characters.
    for (int decimals : {0, 1, 2, 3, -1, 40, 149, 200}) {
      knob.decimals = decimals;
      for (float v : values) {
        const std::string text = Plugin::display_text(knob, v);
        if (pass == 1) {
          // The size sets the cut: 3.0e38 with 40 decimals would take 80 characters, and snprintf
          // keeps the first 63.
          char want[64];
          std::snprintf(want, sizeof(want), "%.*f", decimals, static_cast<double>(v));
          std::string w = want;
          // A text of nothing but zeros loses its minus sign, so "-0.0" is expected as "0.0".
          // "-0.04" contains a 4 and keeps it.
          if (w.find_first_not_of("-0.") == std::string::npos && w[0] == '-') w.erase(0, 1);
          EXPECT_EQ(text, w) << v << " " << decimals;
        }
        shown.push_back(text);
      }
    }
    for (const char* t : texts) {
      const std::optional<float> got = Plugin::parse_value(knob, t);
      if (pass == 1) {
        char* end = nullptr;
        const double d = std::strtod(t, &end);
        const float f = static_cast<float>(d);
        // An unmoved end pointer means that no number was read. The test on the float also catches
        // "1e300", which is finite as a double but not as a float.
        if (end == t || !std::isfinite(f)) {
          EXPECT_FALSE(got.has_value()) << '"' << t << '"';
        } else {
          EXPECT_TRUE(got.has_value()) << '"' << t << '"';
          if (got) {
            EXPECT_EQ(*got, f) << '"' << t << '"';
          }
        }
      }
      // Bits are compared because 0.0 and -0.0 are equal as floats, and "-1e-999" underflows to a
      // negative zero.
      uint32_t bits = 0;
      if (got) std::memcpy(&bits, &*got, sizeof(bits));
      parsed_ok.push_back(got ? std::to_string(bits) : "none");
    }
  }
  if (comma) {
    // Each vector holds the first pass and then the second, 112 display texts and 19 parse results
    // apiece, so the two halves must match entry by entry.
    const size_t half_shown = shown.size() / 2, half_parsed = parsed_ok.size() / 2;
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + half_shown),
              std::vector<std::string>(shown.begin() + half_shown, shown.end()));
    EXPECT_EQ(std::vector<std::string>(parsed_ok.begin(), parsed_ok.begin() + half_parsed),
              std::vector<std::string>(parsed_ok.begin() + half_parsed, parsed_ok.end()));
  }
}

// Display texts come out in the C locale without taking the process's decimal
// comma away from the rest of the host.
TEST(HostParameters, DisplayLeavesTheLocaleAsItWas) {
  if (!tq::test::use_decimal_comma_locale()) GTEST_SKIP() << "no decimal-comma locale here";
  ParamInfo knob;
  knob.kind = ParamKind::Float;
  knob.min = -10.0f;
  knob.max = 10.0f;
  knob.decimals = 2;
  EXPECT_EQ(Plugin::display_text(knob, -2.5f), "-2.50");
  char text[16];
  // The comma printed here shows that display_text above left the process locale in place.
  std::snprintf(text, sizeof(text), "%.1f", 0.5);
  EXPECT_STREQ(text, "0,5");
  // The locale belongs to the whole process, so it has to go back before other tests run.
  std::setlocale(LC_ALL, "C");
}

TEST(HostParameters, ChoiceAndBoolParsing) {
  auto p = bare_plugin("parse");
  struct Case {
    int32_t index;
    const char* text;
    bool ok;
    float plain;
  };
  // Choice texts must match exactly, in case too, and an index such as "3" is refused. "-12 dB"
  // gives -12 although the gate's range ends at -30: parsing does not limit the number to the
  // range.
  const Case cases[] = {
      {mpc::kParamDlTime, "1/4D", true, 6},   {mpc::kParamDlTime, "1/4d", false, 0},
      {mpc::kParamDlTime, "3", false, 0},     {mpc::kParamEq, "On", true, 1},
      {mpc::kParamEq, "off", true, 0},        {mpc::kParamEq, "ON", false, 0},
      {mpc::kParamEq, "1", true, 1},          {mpc::kParamEq, "0.4", true, 0},
      {mpc::kParamGate, "-12 dB", true, -12}, {mpc::kParamOutput, "nan", false, 0},
      {mpc::kParamOutput, "inf", false, 0},
  };
  for (const Case& c : cases) {
    const auto got = Plugin::parse_value(p->param_info(c.index), c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // A text accepted by mistake is already reported above, and the plain value of a refused case
    // is only a filler.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.plain) << c.text;
    }
  }
}

}  // namespace
