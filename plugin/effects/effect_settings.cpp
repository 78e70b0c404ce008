/*
 * Copies the plugin's parameters into one plain record and holds the tables that turn a time
 * choice into a note length. Switches become bools, the list parameters become rounded integers,
 * and the other values pass through unscaled.
 */
#include "plugin/effects/effect_settings.h"

#include <cmath>

#include "plugin/parameter_table.h"
#include "plugin/plugin_base.h"

namespace mpc {

// Entries are found by position, from kTimeChoices and from DelaySection::setup, so inserting or
// reordering one changes which note an index means. Triplets are two thirds of the plain note and
// dotted notes one and a half times it: 1/8 is 0.5 beats, 1/8T 0.33333 and 1/8D 0.75.
const NoteValue kNoteValues[kNumNoteValues] = {
    {"1/64", 0.0625}, {"1/32T", 0.08333}, {"1/32", 0.125},   {"1/16T", 0.16667}, {"1/16", 0.25}, {"1/8T", 0.33333},
    {"1/16D", 0.375}, {"1/8", 0.5},       {"1/4T", 0.66667}, {"1/8D", 0.75},     {"1/4", 1.0},   {"1/2T", 1.33333},
    {"1/4D", 1.5},    {"1/2", 2.0},       {"1/2D", 3.0},     {"1/1", 4.0},       {"2/1", 8.0}};

// In order 1/16, 1/8T, 1/8, 1/4T, 1/8D, 1/4, 1/4D and 1/2; 1/16D and 1/2T, at 6 and 11, are
// skipped.
const int32_t kTimeChoices[kNumTimeChoices] = {4, 5, 7, 8, 9, 10, 12, 13};

int32_t time_choice_note(int32_t choice) TQ_NONBLOCKING {
  if (choice < 0) choice = 0;
  if (choice >= kNumTimeChoices) choice = kNumTimeChoices - 1;
  return kTimeChoices[choice];
}

namespace {

// Plain values are always finite: the store refuses NaN and clamps to the range.
int32_t nearest(float plain) TQ_NONBLOCKING { return static_cast<int32_t>(std::lround(plain)); }

}  // namespace

// Every field of s is overwritten, so the caller need not clear it. A new field needs its own line
// here or it keeps its old value.
void read_effect_settings(const Plugin& p, EffectSettings& s) TQ_NONBLOCKING {
  const auto flag = [&p](int32_t i) { return p.plain_value(i) >= 0.5f; };
  const auto knob = [&p](int32_t i) { return p.plain_value(i); };
  s.comp_on = flag(kParamCompOn);
  s.comp_sustain = knob(kParamCompSus);
  s.comp_level = knob(kParamCompLvl);
  s.drive_on = flag(kParamDrvOn);
  s.drive_amount = knob(kParamDrvDrive);
  s.drive_tone = knob(kParamDrvTone);
  s.drive_level = knob(kParamDrvLvl);
  s.fuzz_on = flag(kParamFzOn);
  s.fuzz_amount = knob(kParamFzFuzz);
  s.fuzz_bias = knob(kParamFzStarve);
  s.fuzz_volume = knob(kParamFzLvl);
  s.fuzz_fat = flag(kParamFzFat);
  s.chorus_on = flag(kParamChOn);
  s.chorus_rate = knob(kParamChRate);
  s.chorus_depth = knob(kParamChDepth);
  s.chorus_mix = knob(kParamChMix);
  s.vibrato_on = flag(kParamVbOn);
  s.vibrato_rate = knob(kParamVbRate);
  s.vibrato_depth = knob(kParamVbDepth);
  s.vibrato_rise = knob(kParamVbRise);
  s.phaser_on = flag(kParamPhOn);
  s.phaser_rate = knob(kParamPhRate);
  s.phaser_depth = knob(kParamPhDepth);
  s.phaser_resonance = knob(kParamPhRes);
  s.flanger_on = flag(kParamFlOn);
  s.flanger_rate = knob(kParamFlRate);
  s.flanger_depth = knob(kParamFlDepth);
  s.flanger_manual = knob(kParamFlManual);
  s.flanger_feedback = knob(kParamFlFb);
  s.delay_on = flag(kParamDlOn);
  // This remains a choice number, not a kNoteValues index: choice 2 becomes note 7, 1/8, through
  // time_choice_note.
  s.delay_time = nearest(knob(kParamDlTime));
  s.delay_feedback = knob(kParamDlFb);
  s.delay_mix = knob(kParamDlMix);
  s.echo_on = flag(kParamEcOn);
  s.echo_time = nearest(knob(kParamEcTime));
  s.echo_repeats = knob(kParamEcRep);
  s.echo_mix = knob(kParamEcMix);
  s.reverb_on = flag(kParamRvOn);
  s.reverb_type = nearest(knob(kParamRvType));
  s.reverb_decay = knob(kParamRvDecay);
  s.reverb_tone = knob(kParamRvTone);
  s.reverb_mix = knob(kParamRvMix);
}

}  // namespace mpc
