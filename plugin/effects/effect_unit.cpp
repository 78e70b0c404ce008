#include "plugin/effects/effect_unit.h"

namespace mpc {

void EffectUnit::prepare(float fs) {
  fs_ = fs;
  phaser_.prepare(fs);
  flanger_.prepare(fs);
  chorus_.prepare(fs);
  delay_.prepare(fs);
  reverb_.prepare(fs);
  reset();
}

void EffectUnit::reset() TQ_NONBLOCKING {
  phaser_.reset();
  flanger_.reset();
  chorus_.reset();
  delay_.reset();
  reverb_.reset();
  phaser_was_on_ = flanger_was_on_ = chorus_was_on_ = delay_was_on_ = reverb_was_on_ = false;
}

void EffectUnit::process(float* left, float* right, int32_t n, const UnitSettings& s, double tempo) TQ_NONBLOCKING {
  if (!s.any_on()) {
    // Every section starts afresh when switched on again; the lines stay as they are.
    phaser_was_on_ = flanger_was_on_ = chorus_was_on_ = delay_was_on_ = reverb_was_on_ = false;
    return;
  }
  if (s.phaser.on) phaser_.setup(s, tempo, !phaser_was_on_);
  if (s.flanger.on) flanger_.setup(s, tempo, !flanger_was_on_);
  if (s.chorus.on) chorus_.setup(s, tempo, !chorus_was_on_);
  if (s.delay.on) delay_.setup(s, tempo, !delay_was_on_);
  if (s.reverb.on) reverb_.setup(s, tempo, !reverb_was_on_);
  phaser_was_on_ = s.phaser.on;
  flanger_was_on_ = s.flanger.on;
  chorus_was_on_ = s.chorus.on;
  delay_was_on_ = s.delay.on;
  reverb_was_on_ = s.reverb.on;

  for (int32_t i = 0; i < n; ++i) {
    float l = left[i];
    float r = right[i];
    if (s.phaser.on) phaser_.process(l, r);
    if (s.flanger.on) flanger_.process(l, r);
    if (s.chorus.on) chorus_.process(l, r);
    if (s.delay.on) delay_.process(l, r);
    if (s.reverb.on) reverb_.process(l, r);
    left[i] = unit_clip(l);
    right[i] = unit_clip(r);
  }
}

}  // namespace mpc
