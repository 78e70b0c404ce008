#pragma once
// UnitSettings: what the sections of one EffectUnit read for a block, built by
// the post chain from EffectSettings for the modulation unit and the time unit.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/effect_settings.h"

namespace mpc {

struct UnitSettings {
  struct Phaser {
    bool on = false;
    float rate = 0.0f;      // Hz
    float depth = 0.0f;     // 0..1
    float centre = 800.0f;  // Hz
    float resonance = 0.0f;
    int32_t stages = 4;
    float mix = 0.5f;
  } phaser;
  struct Chorus {
    bool on = false;
    float rate = 0.0f;  // Hz
    float depth = 0.0f;
    float spread = 0.6f;
    float voice2_level = 0.35f;
    float mix = 0.0f;
  } chorus;
  struct Delay {
    bool on = false;
    int32_t note = 0;         // NoteValues index
    float highpass = 120.0f;  // Hz
    float cross = 0.35f;
    float feedback = 0.0f;
    float lowpass = 7500.0f;  // Hz
    float mix = 0.0f;
  } delay;
  struct Flanger {
    bool on = false;
    float rate = 0.0f;  // Hz
    float depth = 0.0f;
    float manual = 0.5f;  // ms
    float feedback = 0.0f;
    float spread = 0.5f;
    float mix = 0.5f;
  } flanger;
  struct Reverb {
    bool on = false;
    int32_t type = 0;  // 0 Room, 1 Hall, 2 Plate, 3 Shimmer
    float size = 0.7f;
    float decay = 0.4f;       // s
    float predelay = 12.0f;   // ms
    float damping = 1500.0f;  // Hz
    float shimmer = 0.5f;
    float mix = 0.0f;
  } reverb;

  bool any_on() const TQ_NONBLOCKING { return phaser.on || flanger.on || chorus.on || delay.on || reverb.on; }
};

// Phaser, flanger and chorus of the block. Thread: audio.
void modulation_unit_settings(const EffectSettings& s, UnitSettings& u) TQ_NONBLOCKING;
// Delay and reverb of the block. Thread: audio.
void time_unit_settings(const EffectSettings& s, UnitSettings& u) TQ_NONBLOCKING;

}  // namespace mpc
