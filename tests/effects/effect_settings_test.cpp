// The block's effect settings read from the plugin's parameters, field by field,
// the note lengths the delay and the echo share, and the post-amp decision.
#include "plugin/effects/effect_settings.h"

#include <gtest/gtest.h>

#include <iterator>

#include "plugin/parameter_table.h"
#include "tests/plugin/host_fixture.h"

namespace {

using mpc::EffectSettings;

// Every knob set to a value of its own: each field holds its parameter's value.
// Each flag switched on alone: only its field is on. The choices likewise.
TEST(EffectSettings, EachFieldReadsItsParameter) {
  // Each row pairs a parameter with a pointer to the settings member it must land in, so one loop
  // can set and check them all. A new float setting needs a row here to be covered.
  const struct {
    int32_t param;
    float EffectSettings::*field;
  } knobs[] = {
      {mpc::kParamCompSus, &EffectSettings::comp_sustain},   {mpc::kParamCompLvl, &EffectSettings::comp_level},
      {mpc::kParamDrvDrive, &EffectSettings::drive_amount},  {mpc::kParamDrvTone, &EffectSettings::drive_tone},
      {mpc::kParamDrvLvl, &EffectSettings::drive_level},     {mpc::kParamFzFuzz, &EffectSettings::fuzz_amount},
      {mpc::kParamFzStarve, &EffectSettings::fuzz_bias},     {mpc::kParamFzLvl, &EffectSettings::fuzz_volume},
      {mpc::kParamChRate, &EffectSettings::chorus_rate},     {mpc::kParamChDepth, &EffectSettings::chorus_depth},
      {mpc::kParamChMix, &EffectSettings::chorus_mix},       {mpc::kParamVbRate, &EffectSettings::vibrato_rate},
      {mpc::kParamVbDepth, &EffectSettings::vibrato_depth},  {mpc::kParamVbRise, &EffectSettings::vibrato_rise},
      {mpc::kParamPhRate, &EffectSettings::phaser_rate},     {mpc::kParamPhDepth, &EffectSettings::phaser_depth},
      {mpc::kParamPhRes, &EffectSettings::phaser_resonance}, {mpc::kParamFlRate, &EffectSettings::flanger_rate},
      {mpc::kParamFlDepth, &EffectSettings::flanger_depth},  {mpc::kParamFlManual, &EffectSettings::flanger_manual},
      {mpc::kParamFlFb, &EffectSettings::flanger_feedback},  {mpc::kParamDlFb, &EffectSettings::delay_feedback},
      {mpc::kParamDlMix, &EffectSettings::delay_mix},        {mpc::kParamEcRep, &EffectSettings::echo_repeats},
      {mpc::kParamEcMix, &EffectSettings::echo_mix},         {mpc::kParamRvDecay, &EffectSettings::reverb_decay},
      {mpc::kParamRvTone, &EffectSettings::reverb_tone},     {mpc::kParamRvMix, &EffectSettings::reverb_mix},
  };
  // Kept apart from the knobs because these members are bool and are tested one at a time rather
  // than all at once.
  const struct {
    int32_t param;
    bool EffectSettings::*field;
  } flags[] = {
      {mpc::kParamCompOn, &EffectSettings::comp_on}, {mpc::kParamDrvOn, &EffectSettings::drive_on},
      {mpc::kParamFzOn, &EffectSettings::fuzz_on},   {mpc::kParamFzFat, &EffectSettings::fuzz_fat},
      {mpc::kParamChOn, &EffectSettings::chorus_on}, {mpc::kParamVbOn, &EffectSettings::vibrato_on},
      {mpc::kParamPhOn, &EffectSettings::phaser_on}, {mpc::kParamFlOn, &EffectSettings::flanger_on},
      {mpc::kParamDlOn, &EffectSettings::delay_on},  {mpc::kParamEcOn, &EffectSettings::echo_on},
      {mpc::kParamRvOn, &EffectSettings::reverb_on},
  };
  const struct {
    int32_t param;
    int32_t EffectSettings::*field;
    // Held as float because set_plain takes one; the check casts it back to the integer the field
    // holds. The three values differ, so two swapped choices would show.
    float value;
  } choices[] = {
      {mpc::kParamDlTime, &EffectSettings::delay_time, 6},
      {mpc::kParamEcTime, &EffectSettings::echo_time, 3},
      {mpc::kParamRvType, &EffectSettings::reverb_type, 2},
  };

  auto p = tq::test::bare_plugin("fx_settings");
  // Row k gets 0.25 + 0.25 k, from 0.25 for the first of the 28 rows to 7.0 for the last. No two
  // knobs share a value, so a field read from the wrong parameter fails.
  for (size_t k = 0; k < std::size(knobs); ++k) p->set_plain(knobs[k].param, 0.25f + 0.25f * static_cast<float>(k));
  // Clears whatever the plugin starts with, so that the loop below has exactly one flag on at a
  // time.
  for (const auto& f : flags) p->set_plain(f.param, 0.0f);
  for (const auto& c : choices) p->set_plain(c.param, c.value);
  EffectSettings s;
  mpc::read_effect_settings(*p, s);
  for (size_t k = 0; k < std::size(knobs); ++k) {
    // The tolerance is far below the 0.25 spacing, so a neighbouring knob's value cannot pass.
    EXPECT_NEAR(s.*knobs[k].field, 0.25f + 0.25f * static_cast<float>(k), 1e-5f) << "knob " << knobs[k].param;
  }
  for (const auto& c : choices) EXPECT_EQ(s.*c.field, static_cast<int32_t>(c.value)) << "choice " << c.param;
  for (const auto& on : flags) {
    p->set_plain(on.param, 1.0f);
    // The same struct is read into again, so a flag that went off must be written back as false,
    // not just left alone.
    mpc::read_effect_settings(*p, s);
    // Compares all the flags, not only the one switched on, which also catches a parameter that
    // feeds two fields.
    for (const auto& f : flags) EXPECT_EQ(s.*f.field, f.param == on.param) << on.param << " on, " << f.param;
    // Without this the flags would pile up and the next round would find two on.
    p->set_plain(on.param, 0.0f);
  }
}

// The note lengths exactly as written (the triplets as five-digit decimals), and
// the eight time choices with their clamp.
TEST(EffectSettings, NoteValuesAndTimeChoices) {
  // Beats count quarter notes, so "1/4" is 1.0 and a dotted eighth 0.75. The comparison below is
  // exact: a triplet computed as 1.0 / 3 instead of 0.33333 would fail.
  const mpc::NoteValue want[] = {
      {"1/64", 0.0625}, {"1/32T", 0.08333}, {"1/32", 0.125},   {"1/16T", 0.16667}, {"1/16", 0.25}, {"1/8T", 0.33333},
      {"1/16D", 0.375}, {"1/8", 0.5},       {"1/4T", 0.66667}, {"1/8D", 0.75},     {"1/4", 1.0},   {"1/2T", 1.33333},
      {"1/4D", 1.5},    {"1/2", 2.0},       {"1/2D", 3.0},     {"1/1", 4.0},       {"2/1", 8.0},
  };
  // The loop below indexes both tables up to kNumNoteValues, so a length mismatch must stop the
  // build.
  static_assert(std::size(want) == mpc::kNumNoteValues, "17 note values");
  for (int32_t i = 0; i < mpc::kNumNoteValues; ++i) {
    EXPECT_STREQ(mpc::kNoteValues[i].label, want[i].label) << i;
    EXPECT_EQ(mpc::kNoteValues[i].beats, want[i].beats) << i;
  }
  // Entry c + 1 belongs to choice c, for c from -1 to 9. The first entry and the last two are out
  // of range and repeat the labels of choices 0 and 7.
  const char* const choices[] = {"1/16", "1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2", "1/2", "1/2"};
  for (int32_t c = -1; c <= 9; ++c) {
    EXPECT_STREQ(mpc::kNoteValues[mpc::time_choice_note(c)].label, choices[c + 1]) << c;
  }
  // Indices into the note table: 4 is "1/16" and 13 is "1/2". The choices between them skip
  // "1/16D" and "1/2T", so a choice is not simply its index less 4.
  EXPECT_EQ(mpc::time_choice_note(-1000), 4);
  EXPECT_EQ(mpc::time_choice_note(1000), 13);
}

// Every effect from the chorus on sits after the amp; compressor, drive and fuzz
// (with its fat switch) before it.
TEST(EffectSettings, AnyPostSeesEveryEffectAfterTheAmp) {
  const struct {
    bool EffectSettings::*field;
    // What any_post() must return when this flag is the only one on.
    bool post;
  } flags[] = {
      {&EffectSettings::comp_on, false},  {&EffectSettings::drive_on, false},  {&EffectSettings::fuzz_on, false},
      {&EffectSettings::fuzz_fat, false}, {&EffectSettings::chorus_on, true},  {&EffectSettings::vibrato_on, true},
      {&EffectSettings::phaser_on, true}, {&EffectSettings::flanger_on, true}, {&EffectSettings::delay_on, true},
      {&EffectSettings::echo_on, true},   {&EffectSettings::reverb_on, true},
  };
  // Default settings must report no post effect, or the false rows below could not hold.
  EXPECT_FALSE(EffectSettings{}.any_post());
  for (const auto& f : flags) {
    // A fresh struct for each row keeps an earlier flag from deciding the result.
    EffectSettings s;
    s.*f.field = true;
    EXPECT_EQ(s.any_post(), f.post);
  }
}

}  // namespace
