#pragma once
// PostChain: the effects after the amp on the stereo work buffers: the
// modulation unit, the vibrato, the tape echo, the time unit, then a make-up gain
// that depends on which effects are on.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/effect_settings.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/tape_echo.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/effects/vibrato.h"

namespace mpc {

// The chain's closing gain for the effects that are on: 2.7 dB for the phaser,
// 2.6 dB for the flanger, 0.8 dB per step of the chorus and delay mixes, 1 dB per
// step of the reverb mix, at most 14 dB. Thread: any.
float makeup_gain(const EffectSettings& settings) TQ_NONBLOCKING;

class PostChain {
 public:
  // Prepares (and so resets) both units, the vibrato and the echo for fs; a rate
  // that is not finite and positive keeps the last one. Allocates. Thread: the
  // plugin's prepare.
  void prepare(float fs);
  // Thread: audio.
  void reset() TQ_NONBLOCKING;
  // n frames of left and right in place, ending with the make-up gain ramped from
  // the last block's. Thread: audio.
  void process(float* left, float* right, int32_t n, const EffectSettings& settings, double tempo) TQ_NONBLOCKING;

  // A block in which the plugin does not run the chain because no effect after
  // the amp is on. It counts as a block with every effect off: sections switched
  // on again start afresh, and the make-up gain ramps from unity, the gain the
  // signal passed at. Thread: audio.
  void idle() TQ_NONBLOCKING;

  float last_makeup_gain() const { return last_makeup_; }
  // Rate the lines are sized for. Thread: any, while no prepare runs.
  float sample_rate() const { return fs_; }
  // Takes over the make-up gain of the chain this one replaces, so that the
  // hand-over does not ramp the gain from unity. Thread: audio.
  void continue_from(const PostChain& previous) TQ_NONBLOCKING { last_makeup_ = previous.last_makeup_; }

 private:
  EffectUnit modulation_;
  EffectUnit time_;
  Vibrato vibrato_;
  TapeEcho echo_;
  UnitSettings modulation_settings_;
  UnitSettings time_settings_;
  float last_makeup_ = 1.0f;
  float fs_ = 44100.0f;
  float idle_frame_[2] = {0.0f, 0.0f};
};

}  // namespace mpc
