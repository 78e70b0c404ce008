#include "plugin/effects/effect_unit.h"

#include <cmath>
#include <cstring>

#include "plugin/effects/float4.h"

namespace mpc {

namespace {

// unit_clip over a block, four samples at a time with the same operations per lane.
void clip_block(float* x, int32_t n) TQ_NONBLOCKING {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Float4 v;
    std::memcpy(&v, x + i, sizeof v);
    const Float4 y = v - splat4(0.14814815f) * v * v * v;
    v = select4(v >= splat4(1.5f), splat4(1.0f), select4(v <= splat4(-1.5f), splat4(-1.0f), y));
    std::memcpy(x + i, &v, sizeof v);
  }
  for (; i < n; ++i) x[i] = unit_clip(x[i]);
}

}  // namespace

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
  clip_block(left, n);
  clip_block(right, n);
}

}  // namespace mpc
