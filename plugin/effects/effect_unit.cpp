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

  // Each section only reads its own memories and the frame before it, so section
  // after section over the block gives the frame-by-frame order's result.
  if (s.phaser.on) phaser_.process(left, right, n);
  if (s.flanger.on) flanger_.process(left, right, n);
  if (s.chorus.on) chorus_.process(left, right, n);
  if (s.delay.on) delay_.process(left, right, n);
  if (s.reverb.on) reverb_.process(left, right, n);
  for (int32_t i = 0; i < n; ++i) {
    left[i] = unit_clip(left[i]);
    right[i] = unit_clip(right[i]);
  }
}

}  // namespace mpc
