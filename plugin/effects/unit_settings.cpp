/*
 * Maps the player's knobs to the physical units the effect sections work in, once for the
 * modulation unit and once for the time unit. Each function starts from a default UnitSettings, so
 * the sections it does not fill stay off, and parameters without a knob get fixed values.
 */
#include "plugin/effects/unit_settings.h"

#include "plugin/effects/effect_math.h"

namespace mpc {

namespace {

// A 0..10 knob as 0..1.
float tenth(float knob) TQ_NONBLOCKING { return clamp01(knob * 0.1f); }

}  // namespace

void modulation_unit_settings(const EffectSettings& s, UnitSettings& u) TQ_NONBLOCKING {
  u = UnitSettings();
  u.phaser.on = s.phaser_on;
  // The rate knobs are not clamped here, unlike those that go through tenth; a knob of 10 gives
  // 4.6 Hz.
  u.phaser.rate = 0.1f + 0.45f * s.phaser_rate;
  u.phaser.depth = tenth(s.phaser_depth);
  u.phaser.centre = 800.0f;
  u.phaser.resonance = 0.85f * tenth(s.phaser_resonance);
  u.phaser.stages = 4;
  u.phaser.mix = 0.5f;
  u.chorus.on = s.chorus_on;
  u.chorus.rate = 0.2f + 0.5f * s.chorus_rate;
  u.chorus.depth = tenth(s.chorus_depth);
  u.chorus.spread = 0.6f;
  u.chorus.voice2_level = 0.35f;
  u.chorus.mix = tenth(s.chorus_mix);
  u.flanger.on = s.flanger_on;
  u.flanger.rate = 0.05f + 0.4f * s.flanger_rate;
  u.flanger.depth = tenth(s.flanger_depth);
  u.flanger.manual = 0.5f + 0.45f * s.flanger_manual;
  // The factor keeps the feedback at 0.9 or less, below unity, even with the knob at its end.
  u.flanger.feedback = 0.9f * tenth(s.flanger_feedback);
  u.flanger.spread = 0.5f;
  u.flanger.mix = 0.5f;
}

void time_unit_settings(const EffectSettings& s, UnitSettings& u) TQ_NONBLOCKING {
  u = UnitSettings();
  u.delay.on = s.delay_on;
  u.delay.note = time_choice_note(s.delay_time);
  u.delay.highpass = 120.0f;
  u.delay.cross = 0.35f;
  u.delay.feedback = 0.88f * tenth(s.delay_feedback);
  u.delay.lowpass = 7500.0f;
  u.delay.mix = tenth(s.delay_mix);
  u.reverb.on = s.reverb_on;
  u.reverb.type = s.reverb_type;
  u.reverb.size = 0.7f;
  // Runs from 0.4 s at knob 0 through 4.2 s at 5 to 8 s at 10.
  u.reverb.decay = 0.4f + 7.6f * tenth(s.reverb_decay);
  u.reverb.predelay = 12.0f;
  u.reverb.damping = 1500.0f + 10500.0f * tenth(s.reverb_tone);
  u.reverb.shimmer = 0.5f;
  u.reverb.mix = tenth(s.reverb_mix);
}

}  // namespace mpc
