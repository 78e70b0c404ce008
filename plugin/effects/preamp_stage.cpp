/*
 * Shapes a mono signal with a compressor, a drive and a fuzz in series, each built from one-pole
 * filters and a soft clipper. prepare() sets what depends on the rate alone, update() turns the
 * knobs into gains and corners for a block, and the process calls then run the pedals that are on.
 * A pedal's memories are cleared when it comes on: the compressor's in update(), the other two in
 * start_pedals().
 */
#include "plugin/effects/preamp_stage.h"

#include <algorithm>
#include <cmath>

#include "plugin/effects/effect_math.h"

namespace mpc {

namespace {

// Level knob 5 is 0 dB, each step 2.4 dB.
float knob_level(float base, float knob) TQ_NONBLOCKING { return base * std::pow(10.0f, 2.4f * (knob - 5.0f) / 20.0f); }

}  // namespace

float PreampStage::coef(float fc) const TQ_NONBLOCKING { return one_pole_coef(std::min(fc, 0.45f * fs_), fs_); }

void PreampStage::prepare(float fs) TQ_NONBLOCKING {
  if (std::isfinite(fs) && fs > 0.0f) fs_ = fs;
  fuzz_out_coef1_ = coef(7200.0f);
  fuzz_out_coef2_ = coef(7200.0f);
  fuzz_fat_coef_ = coef(170.0f);
  fuzz_noise_coef_ = coef(25.0f);
  fuzz_hp_coef_ = coef(140.0f);
  drive_tone_coef_ = coef(3000.0f);
  drive_pre_coef_ = coef(720.0f);
  // Time constants of 4 ms and 180 ms: at 44.1 kHz the envelope closes about 0.57 % of the gap per
  // sample when rising and 0.013 % when falling.
  comp_attack_ = 1.0f - std::exp(-1.0f / (fs_ * 0.004f));
  comp_release_ = 1.0f - std::exp(-1.0f / (fs_ * 0.18f));
  reset();
}

void PreampStage::reset() TQ_NONBLOCKING {
  comp_env_ = 0.0f;
  comp_gain_ = 1.0f;
  drive_pre_ = 0.0f;
  drive_tone_ = 0.0f;
  fuzz_hp_ = 0.0f;
  fuzz_fat_ = 0.0f;
  fuzz_out1_ = 0.0f;
  fuzz_out2_ = 0.0f;
  fuzz_noise_ = 0.0f;
  fuzz_dc_ = 0.0f;
  comp_was_on_ = drive_was_on_ = fuzz_was_on_ = false;
}

void PreampStage::update(const EffectSettings& s) TQ_NONBLOCKING {
  settings_ = s;

  // Sustain 10 puts the threshold at -45 dB; at level 5 the make-up is then 0.3 * 45 = 13.5 dB.
  comp_threshold_ = -8.0f - 3.7f * s.comp_sustain;
  comp_makeup_ = 0.3f * (-comp_threshold_) + 2.4f * (s.comp_level - 5.0f);
  comp_makeup_gain_ = std::pow(10.0f, comp_makeup_ / 20.0f);

  const float d = clamp01(s.drive_amount * 0.1f);
  // The square spreads the low end of the knob: amounts 0, 5 and 10 give gains of 2, 21.5 and 80.
  drive_gain_ = 2.0f + 78.0f * d * d;
  const float t = clamp01(s.drive_tone * 0.1f);
  // Runs from 800 Hz to 7 kHz and replaces the 3 kHz corner that prepare() set.
  drive_tone_coef_ = coef(800.0f + 6200.0f * std::pow(t, 1.3f));
  drive_level_ = knob_level(0.7f, s.drive_level);

  const float a = clamp01(s.fuzz_amount * 0.1f);
  fuzz_gain_ = 5.0f + 150.0f * a * a;
  fuzz_starve_ = clamp01(s.fuzz_bias * 0.1f);
  fuzz_level_ = knob_level(0.3f, s.fuzz_volume);
  fuzz_fat_factor_ = s.fuzz_fat ? 1.0f : 0.0f;
  // Fat also lowers the input high-pass from 140 to 40 Hz, as otherwise the lows it boosts would
  // already be gone.
  fuzz_hp_coef_ = coef(s.fuzz_fat ? 40.0f : 140.0f);

  if (s.comp_on && !comp_was_on_) {
    comp_env_ = 0.0f;
    comp_gain_ = 1.0f;
  }
  comp_was_on_ = s.comp_on;
}

// Chain: high-pass, optional low boost, a first clipper, a bias shift with slow noise, a second
// clipper, DC removal, then two low-passes.
__attribute__((always_inline)) inline float PreampStage::fuzz(float x) TQ_NONBLOCKING {
  fuzz_hp_ += fuzz_hp_coef_ * (x - fuzz_hp_);
  const float h = x - fuzz_hp_;
  fuzz_fat_ += fuzz_fat_coef_ * (h - fuzz_fat_);
  const float e = fuzz_gain_ * (h + 0.9f * fuzz_fat_factor_ * fuzz_fat_);
  // The halves clip unevenly, which adds even harmonics.
  float q = e >= 0.0f ? pade_tanh(0.9f * e) : 0.8f * pade_tanh(1.1f * e);

  // 23 random bits scaled to [-1, 1): symmetric, so the starve noise adds no offset.
  fuzz_rng_ = fuzz_rng_ * 1664525u + 1013904223u;
  // The shift drops the low bits, the least random ones of such a generator. 23 bits fit a float
  // exactly, so the top value cannot round up to 1.
  const float r = static_cast<float>(fuzz_rng_ >> 9) * (1.0f / 4194304.0f) - 1.0f;
  fuzz_noise_ += fuzz_noise_coef_ * (r - fuzz_noise_);

  // At full starve the shift is 0.62, wandering between 0.465 and 0.775 with the noise. Signals
  // smaller than it stay on the negative side of the second clipper.
  q = q - 0.62f * (fuzz_starve_ * fuzz_starve_) * (1.0f + 0.25f * fuzz_noise_);
  const float m = q >= 0.0f ? pade_tanh(2.6f * q) : 0.7f * pade_tanh(1.6f * q);
  // The shift and the uneven clipping leave an offset, which this slow average tracks so that it
  // can be subtracted. The step is per sample, so its corner follows the rate: about 10.5 Hz at
  // 44.1 kHz.
  fuzz_dc_ += (m - fuzz_dc_) * 0.0015f;
  const float v = m - fuzz_dc_;
  fuzz_out1_ += fuzz_out_coef1_ * (v - fuzz_out1_);
  fuzz_out2_ += fuzz_out_coef2_ * (fuzz_out1_ - fuzz_out2_);
  return fuzz_out2_ * fuzz_level_;
}

__attribute__((always_inline)) inline float PreampStage::compress(float x) TQ_NONBLOCKING {
  const float a = std::fabs(x);
  comp_env_ += (a - comp_env_) * (a > comp_env_ ? comp_attack_ : comp_release_);
  // The floor of 1e-6 (-120 dB) keeps the logarithm finite on silence.
  const float over = 20.0f * std::log10(std::max(comp_env_, 1e-6f)) - comp_threshold_;
  // Below the threshold the target is the make-up alone, whose gain the block has.
  const float target_gain =
      over > 0.0f ? std::pow(10.0f, (comp_makeup_ - over * 0.8333333f) / 20.0f) : comp_makeup_gain_;
  // Smooths the gain over about 100 samples, on top of the envelope's own timing.
  comp_gain_ += (target_gain - comp_gain_) * 0.01f;
  // 1.2 * 0.8333333 is 1, so quiet signals see just comp_gain_, while loud ones bend towards 1.2.
  return 1.2f * pade_tanh(x * comp_gain_ * 0.8333333f);
}

// Only what lies above the 720 Hz low-pass is clipped, and x is added back clean. As 0.28 *
// 3.5714285 is 1, small highs gain drive_gain_ - 1 from the clipper and 1 from x, drive_gain_ in
// all; lows pass near unity.
__attribute__((always_inline)) inline float PreampStage::drive(float x) TQ_NONBLOCKING {
  drive_pre_ += drive_pre_coef_ * (x - drive_pre_);
  const float e = (x - drive_pre_) * (drive_gain_ - 1.0f) * 3.5714285f;
  drive_tone_ += drive_tone_coef_ * ((x + 0.28f * pade_tanh(e)) - drive_tone_);
  return drive_tone_ * drive_level_;
}

// Acts only on the change from off to on, so calling it per sample or once per block gives the
// same result while the settings stand.
void PreampStage::start_pedals() TQ_NONBLOCKING {
  if (settings_.drive_on && !drive_was_on_) {
    drive_tone_ = 0.0f;
    drive_pre_ = 0.0f;
  }
  drive_was_on_ = settings_.drive_on;
  if (settings_.fuzz_on && !fuzz_was_on_) {
    fuzz_hp_ = 0.0f;
    fuzz_fat_ = 0.0f;
    fuzz_out1_ = 0.0f;
    fuzz_out2_ = 0.0f;
  }
  fuzz_was_on_ = settings_.fuzz_on;
}

float PreampStage::process_sample(float x) TQ_NONBLOCKING {
  start_pedals();
  if (settings_.comp_on) x = compress(x);
  if (settings_.drive_on) x = drive(x);
  if (settings_.fuzz_on) x = fuzz(x);
  return x;
}

// The restricted this lets the memories stay in registers over the block.
template <bool kComp, bool kDrive, bool kFuzz>
void PreampStage::run(float* __restrict x, int32_t n) __restrict TQ_NONBLOCKING {
  for (int32_t i = 0; i < n; ++i) {
    float v = x[i];
    // The flags are template constants, so each instance holds only its own pedals; the order must
    // match process_sample().
    if (kComp) v = compress(v);
    if (kDrive) v = drive(v);
    if (kFuzz) v = fuzz(v);
    x[i] = v;
  }
}

void PreampStage::process(float* x, int32_t n) TQ_NONBLOCKING {
  // An empty block returns before the was-on flags move, so a pending switch-on is still seen by
  // the next block.
  if (n < 1) return;
  start_pedals();
  // The block's pedals chosen once rather than tested every sample.
  switch ((settings_.comp_on ? 1 : 0) | (settings_.drive_on ? 2 : 0) | (settings_.fuzz_on ? 4 : 0)) {
    case 1:
      return run<true, false, false>(x, n);
    case 2:
      return run<false, true, false>(x, n);
    case 3:
      return run<true, true, false>(x, n);
    case 4:
      return run<false, false, true>(x, n);
    // 5 is 1 + 4: compressor and fuzz without the drive.
    case 5:
      return run<true, false, true>(x, n);
    case 6:
      return run<false, true, true>(x, n);
    case 7:
      return run<true, true, true>(x, n);
    default:
      return;
  }
}

// Ignores fuzz_on and skips start_pedals(), but advances the same memories as the process calls.
float PreampStage::fuzz_sample(float x) TQ_NONBLOCKING { return fuzz(x); }

}  // namespace mpc
