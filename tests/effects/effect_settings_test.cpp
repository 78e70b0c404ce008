// The per-block effect settings: every field reads its own parameter, flags switch
// at 0.5, choice indices come out whole, delay and echo time choices
// clamp to the eight note values, and the post-amp decision sees every effect.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "plugin/effects/effect_settings.h"
#include "plugin/parameter_table.h"
#include "plugin/vellox_tonequarry.h"
#include "tests/support/test_paths.h"

namespace {

using mpc::EffectSettings;

const std::vector<std::pair<float EffectSettings::*, int32_t>> kKnobs = {
    {&EffectSettings::comp_sustain, mpc::kParamCompSus},      {&EffectSettings::comp_level, mpc::kParamCompLvl},
    {&EffectSettings::drive_amount, mpc::kParamDrvDrive},     {&EffectSettings::drive_tone, mpc::kParamDrvTone},
    {&EffectSettings::drive_level, mpc::kParamDrvLvl},        {&EffectSettings::fuzz_amount, mpc::kParamFzFuzz},
    {&EffectSettings::fuzz_bias, mpc::kParamFzStarve},        {&EffectSettings::fuzz_volume, mpc::kParamFzLvl},
    {&EffectSettings::chorus_rate, mpc::kParamChRate},        {&EffectSettings::chorus_depth, mpc::kParamChDepth},
    {&EffectSettings::chorus_mix, mpc::kParamChMix},          {&EffectSettings::vibrato_rate, mpc::kParamVbRate},
    {&EffectSettings::vibrato_depth, mpc::kParamVbDepth},     {&EffectSettings::vibrato_rise, mpc::kParamVbRise},
    {&EffectSettings::phaser_rate, mpc::kParamPhRate},        {&EffectSettings::phaser_depth, mpc::kParamPhDepth},
    {&EffectSettings::phaser_resonance, mpc::kParamPhRes},    {&EffectSettings::flanger_rate, mpc::kParamFlRate},
    {&EffectSettings::flanger_depth, mpc::kParamFlDepth},     {&EffectSettings::flanger_manual, mpc::kParamFlManual},
    {&EffectSettings::flanger_feedback, mpc::kParamFlFb},     {&EffectSettings::delay_feedback, mpc::kParamDlFb},
    {&EffectSettings::delay_mix, mpc::kParamDlMix},           {&EffectSettings::echo_repeats, mpc::kParamEcRep},
    {&EffectSettings::echo_mix, mpc::kParamEcMix},            {&EffectSettings::reverb_decay, mpc::kParamRvDecay},
    {&EffectSettings::reverb_tone, mpc::kParamRvTone},        {&EffectSettings::reverb_mix, mpc::kParamRvMix},
};

const std::vector<std::pair<bool EffectSettings::*, int32_t>> kFlags = {
    {&EffectSettings::comp_on, mpc::kParamCompOn},   {&EffectSettings::drive_on, mpc::kParamDrvOn},
    {&EffectSettings::fuzz_on, mpc::kParamFzOn},     {&EffectSettings::fuzz_fat, mpc::kParamFzFat},
    {&EffectSettings::chorus_on, mpc::kParamChOn},   {&EffectSettings::vibrato_on, mpc::kParamVbOn},
    {&EffectSettings::phaser_on, mpc::kParamPhOn},   {&EffectSettings::flanger_on, mpc::kParamFlOn},
    {&EffectSettings::delay_on, mpc::kParamDlOn},    {&EffectSettings::echo_on, mpc::kParamEcOn},
    {&EffectSettings::reverb_on, mpc::kParamRvOn},
};

TEST(EffectSettings, EveryFieldReadsItsParameter) {
  mpc::VelloxTonequarry p(tq::test::scratch_dir("effect_settings"));
  for (size_t i = 0; i < kKnobs.size(); ++i) p.set_plain(kKnobs[i].second, 0.25f * static_cast<float>(i + 1));
  for (const auto& f : kFlags) p.set_plain(f.second, 0.0f);
  p.set_plain(mpc::kParamDlTime, 3.5f);
  p.set_plain(mpc::kParamEcTime, 7.0f);
  p.set_plain(mpc::kParamRvType, 1.5f);
  p.update_effect_settings();
  EffectSettings s = p.effect_settings();
  for (size_t i = 0; i < kKnobs.size(); ++i) EXPECT_FLOAT_EQ(s.*kKnobs[i].first, 0.25f * static_cast<float>(i + 1)) << i;
  EXPECT_EQ(s.delay_time, 4);
  EXPECT_EQ(s.echo_time, 7);
  EXPECT_EQ(s.reverb_type, 2);
  EXPECT_FALSE(s.any_post());

  // One flag at a time, just below and at the switching point.
  for (size_t i = 0; i < kFlags.size(); ++i) {
    for (const float v : {0.49f, 0.5f}) {
      p.set_plain(kFlags[i].second, v);
      p.update_effect_settings();
      s = p.effect_settings();
      for (size_t k = 0; k < kFlags.size(); ++k) EXPECT_EQ(s.*kFlags[k].first, k == i && v >= 0.5f) << i << " " << k << " " << v;
      // Effects from the chorus on sit after the amp; compressor, drive and fuzz before it.
      EXPECT_EQ(s.any_post(), v >= 0.5f && kFlags[i].second >= mpc::kParamChOn && kFlags[i].second != mpc::kParamFzFat) << i;
    }
    p.set_plain(kFlags[i].second, 0.0f);
  }
}

TEST(EffectSettings, TimeChoicesClampToTheirNoteValues) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {{-5, 4}, {-1, 4}, {0, 4}, {1, 5}, {2, 7}, {3, 8},
                                                          {4, 9},  {5, 10}, {6, 12}, {7, 13}, {8, 13}, {9, 13}};
  for (const auto& [choice, note] : cases) EXPECT_EQ(mpc::time_choice_note(choice), note) << choice;
  EXPECT_DOUBLE_EQ(mpc::kNoteValues[mpc::time_choice_note(9)].beats, 2.0);
}

}  // namespace
