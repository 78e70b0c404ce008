#include "plugin/effects/effect_unit.h"

#include <cmath>

namespace mpc {

void EffectUnit::prepare(float fs) {
  if (std::isfinite(fs) && fs > 0.0f) fs_ = fs;
  phaser_.prepare(fs_);
  flanger_.prepare(fs_);
  chorus_.prepare(fs_);
  delay_.prepare(fs_);
  reverb_.prepare(fs_);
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

  // Local copies: the sections' calls would otherwise make the flags reload every frame.
  const bool phaser = s.phaser.on, flanger = s.flanger.on, chorus = s.chorus.on;
  const bool delay = s.delay.on, reverb = s.reverb.on;
  for (int32_t i = 0; i < n; ++i) {
    float l = left[i];
    float r = right[i];
    if (phaser) phaser_.process(l, r);
    if (flanger) flanger_.process(l, r);
    if (chorus) chorus_.process(l, r);
    if (delay) delay_.process(l, r);
    if (reverb) reverb_.process(l, r);
    left[i] = unit_clip(l);
    right[i] = unit_clip(r);
  }
}

}  // namespace mpc
