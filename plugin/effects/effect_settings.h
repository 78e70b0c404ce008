#pragma once
// EffectSettings: the effect parameters as one record, read once per block.
// NoteValues and TimeChoices: the note lengths of the delay and the tape echo.
#include <cstdint>

#include "base/realtime.h"

namespace mpc {

class Plugin;

struct EffectSettings {
  bool comp_on = false;
  float comp_sustain = 0.0f;
  float comp_level = 0.0f;
  bool drive_on = false;
  float drive_amount = 0.0f;
  float drive_tone = 0.0f;
  float drive_level = 0.0f;
  bool fuzz_on = false;
  float fuzz_amount = 0.0f;
  float fuzz_bias = 0.0f;
  float fuzz_volume = 0.0f;
  bool fuzz_fat = false;
  bool chorus_on = false;
  float chorus_rate = 0.0f;
  float chorus_depth = 0.0f;
  float chorus_mix = 0.0f;
  bool vibrato_on = false;
  float vibrato_rate = 0.0f;
  float vibrato_depth = 0.0f;
  float vibrato_rise = 0.0f;
  bool phaser_on = false;
  float phaser_rate = 0.0f;
  float phaser_depth = 0.0f;
  float phaser_resonance = 0.0f;
  bool flanger_on = false;
  float flanger_rate = 0.0f;
  float flanger_depth = 0.0f;
  float flanger_manual = 0.0f;
  float flanger_feedback = 0.0f;
  bool delay_on = false;
  int32_t delay_time = 0;
  float delay_feedback = 0.0f;
  float delay_mix = 0.0f;
  bool echo_on = false;
  int32_t echo_time = 0;
  float echo_repeats = 0.0f;
  float echo_mix = 0.0f;
  bool reverb_on = false;
  int32_t reverb_type = 0;
  float reverb_decay = 0.0f;
  float reverb_tone = 0.0f;
  float reverb_mix = 0.0f;

  // Any effect after the amp is on.
  bool any_post() const TQ_NONBLOCKING {
    return chorus_on || vibrato_on || phaser_on || flanger_on || delay_on || echo_on || reverb_on;
  }
};

// Fills settings from the plugin's current plain values. Thread: audio.
void read_effect_settings(const Plugin& plugin, EffectSettings& settings) TQ_NONBLOCKING;

// A note length: its label and its length in quarter-note beats.
struct NoteValue {
  const char* label;
  double beats;
};

constexpr int32_t kNumNoteValues = 17;
extern const NoteValue kNoteValues[kNumNoteValues];

constexpr int32_t kNumTimeChoices = 8;
// NoteValues index of each delay/echo time choice.
extern const int32_t kTimeChoices[kNumTimeChoices];

// NoteValues index of a time choice, the choice clamped to 0..7. Thread: any.
int32_t time_choice_note(int32_t choice) TQ_NONBLOCKING;

}  // namespace mpc
