#pragma once
// PreampStage: the pedals before the amp on the mono signal, in the order
// compressor, drive, fuzz, each switched on its own.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/effects/effect_settings.h"

namespace mpc {

class PreampStage {
 public:
  // Sets the rate-only coefficients and clears the memories; a rate that is not
  // finite and positive keeps the last one. Thread: the plugin's prepare (also
  // inside the audio callback).
  void prepare(float fs) TQ_NONBLOCKING;
  // Clears the memories and the was-on flags. Thread: audio.
  void reset() TQ_NONBLOCKING;
  // Takes the block's settings and designs its filters. Thread: audio.
  void update(const EffectSettings& settings) TQ_NONBLOCKING;
  // One sample through the stages that are on. Thread: audio.
  float process_sample(float x) TQ_NONBLOCKING;
  // process_sample over n samples in place. Thread: audio.
  void process(float* x, int32_t n) TQ_NONBLOCKING;
  // The fuzz circuit alone. Thread: audio.
  float fuzz_sample(float x) TQ_NONBLOCKING;

 private:
  // The pedals' work per sample, inlined into the calls above.
  inline float compress(float x) TQ_NONBLOCKING;
  inline float drive(float x) TQ_NONBLOCKING;
  inline float fuzz(float x) TQ_NONBLOCKING;
  // Clears the memories of a pedal just switched on; takes the was-on flags.
  void start_pedals() TQ_NONBLOCKING;
  template <bool kComp, bool kDrive, bool kFuzz>
  void run(float* __restrict x, int32_t n) __restrict TQ_NONBLOCKING;

  // One-pole coefficient with the corner kept below 0.45 fs.
  float coef(float fc) const TQ_NONBLOCKING;

  float fs_ = 44100.0f;
  EffectSettings settings_;

  float comp_threshold_ = -8.0f;
  float comp_makeup_ = 0.0f;
  float comp_makeup_gain_ = 1.0f;  // 10^(make-up / 20)
  float comp_attack_ = 0.0f;
  float comp_release_ = 0.0f;
  float comp_env_ = 0.0f;
  float comp_gain_ = 1.0f;
  bool comp_was_on_ = false;

  float drive_gain_ = 2.0f;
  float drive_level_ = 0.0f;
  float drive_pre_coef_ = 0.0f;
  float drive_pre_ = 0.0f;
  float drive_tone_coef_ = 0.0f;
  float drive_tone_ = 0.0f;
  bool drive_was_on_ = false;

  float fuzz_hp_coef_ = 0.0f;
  float fuzz_hp_ = 0.0f;
  float fuzz_fat_coef_ = 0.0f;
  float fuzz_fat_ = 0.0f;
  float fuzz_out_coef1_ = 0.0f;
  float fuzz_out1_ = 0.0f;
  float fuzz_out_coef2_ = 0.0f;
  float fuzz_out2_ = 0.0f;
  float fuzz_noise_coef_ = 0.0f;
  float fuzz_noise_ = 0.0f;
  float fuzz_fat_factor_ = 0.0f;
  float fuzz_gain_ = 5.0f;
  float fuzz_starve_ = 0.0f;
  float fuzz_level_ = 0.0f;
  float fuzz_dc_ = 0.0f;
  uint32_t fuzz_rng_ = 22222u;  // seeded once at creation, never reset
  bool fuzz_was_on_ = false;
};

}  // namespace mpc
