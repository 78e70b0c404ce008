/*
 * Runs the stereo effects in a fixed order over one buffer and closes with a gain that glides
 * between blocks. Each block first translates the settings for the two units; the sections are
 * called whether or not their effect is on, which is how the echo learns that it was switched off.
 */
#include "plugin/effects/post_chain.h"

#include <algorithm>
#include <cmath>

namespace mpc {

namespace {

constexpr EffectSettings kAllOff{};

}  // namespace

float makeup_gain(const EffectSettings& s) TQ_NONBLOCKING {
  float db = 0.0f;
  if (s.phaser_on) db += 2.7f;
  if (s.flanger_on) db += 2.6f;
  if (s.chorus_on) db += 0.8f * s.chorus_mix;
  if (s.delay_on) db += 0.8f * s.delay_mix;
  if (s.reverb_on) db += s.reverb_mix;
  // Phaser and flanger together give 5.3 dB, a factor of about 1.84; with nothing on the result is
  // 1.
  return std::pow(10.0f, std::min(db, 14.0f) / 20.0f);
}

void PostChain::prepare(float fs) {
  if (std::isfinite(fs) && fs > 0.0f) fs_ = fs;
  modulation_.prepare(fs_);
  time_.prepare(fs_);
  vibrato_.prepare(fs_);
  echo_.prepare(fs_);
}

void PostChain::reset() TQ_NONBLOCKING {
  modulation_.reset();
  time_.reset();
  vibrato_.reset();
  echo_.reset();
}

void PostChain::process(float* left, float* right, int32_t n, const EffectSettings& s, double tempo) TQ_NONBLOCKING {
  modulation_unit_settings(s, modulation_settings_);
  time_unit_settings(s, time_settings_);
  modulation_.process(left, right, n, modulation_settings_, tempo);
  vibrato_.process(left, right, n, s);
  echo_.process(left, right, n, s, tempo);
  time_.process(left, right, n, time_settings_, tempo);

  // The gain glides from the last block's to this one's over the block.
  const float p = last_makeup_;
  const float g = makeup_gain(s);
  for (int32_t i = 0; i < n; ++i) {
    // i + 1 lets the last frame land on g: for n = 4 the steps are 1/4, 1/2, 3/4 and 1.
    const float ramp = p + (g - p) * static_cast<float>(i + 1) / static_cast<float>(n);
    left[i] *= ramp;
    right[i] *= ramp;
  }
  last_makeup_ = g;
}

// With n = 0 the gain loop and its division are skipped, yet last_makeup_ still takes the all-off
// gain.
void PostChain::idle() TQ_NONBLOCKING { process(&idle_frame_[0], &idle_frame_[1], 0, kAllOff, 120.0); }

}  // namespace mpc
