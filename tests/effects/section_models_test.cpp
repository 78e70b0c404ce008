// Each modulation and space section with its LFOs swinging, from a reset through
// a stretch switched off and a second reset, against float32 models of the
// formulas (tools/check_effect_sections.py). What a start-up clears and keeps
// (phases, all-pass buffers, counters) and what a reset restores show here, and
// so do the vibrato's onset and rest rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/effects/tape_echo.h"
#include "plugin/effects/vibrato.h"
#include "tests/effects/section_fixture.h"

namespace {

using tq::test::read_effect_f32;

// A low rate, so that the reverb's loops and the echo's repeats come round
// within each stretch of the short fixture.
constexpr float kRate = 22050.0f;
constexpr size_t kBlock = 37;
// Blocks starting in [kOffFrom, kOffTo) run with every effect off; the stage is
// reset before the block at kResetAt.
constexpr size_t kOffFrom = 2997, kOffTo = 3589, kResetAt = 6512;
constexpr double kTempo = 998.0;  // the echo at its shortest, 0.03 s

enum class Stage { kModulation, kTime, kVibrato, kEcho };

tq::test::StereoSignal render(Stage stage, const mpc::EffectSettings& s, std::vector<float> l, std::vector<float> r) {
  mpc::EffectUnit unit;
  mpc::Vibrato vibrato;
  mpc::TapeEcho echo;
  unit.prepare(kRate);
  vibrato.prepare(kRate);
  echo.prepare(kRate);
  const mpc::EffectSettings none{};
  for (size_t pos = 0; pos < l.size(); pos += kBlock) {
    const int32_t n = static_cast<int32_t>(std::min(kBlock, l.size() - pos));
    if (pos == kResetAt) unit.reset(), vibrato.reset(), echo.reset();
    const mpc::EffectSettings& now = pos >= kOffFrom && pos < kOffTo ? none : s;
    mpc::UnitSettings u;
    switch (stage) {
      case Stage::kModulation:
        mpc::modulation_unit_settings(now, u);
        unit.process(&l[pos], &r[pos], n, u, 120.0);
        break;
      case Stage::kTime:
        mpc::time_unit_settings(now, u);
        unit.process(&l[pos], &r[pos], n, u, 120.0);
        break;
      case Stage::kVibrato:
        vibrato.process(&l[pos], &r[pos], n, now);
        break;
      case Stage::kEcho:
        echo.process(&l[pos], &r[pos], n, now, kTempo);
        break;
    }
  }
  return {l, r};
}

TEST(SectionModels, SweptSectionsThroughOffAndResetMatchTheirModels) {
  struct Case {
    const char* name;
    Stage stage;
    mpc::EffectSettings s;
  };
  mpc::EffectSettings chorus, flanger, phaser, room, shimmer, vibrato, echo;
  chorus.chorus_on = true;
  chorus.chorus_rate = chorus.chorus_depth = chorus.chorus_mix = 10.0f;
  flanger.flanger_on = true;
  flanger.flanger_rate = flanger.flanger_depth = 10.0f;
  flanger.flanger_manual = 2.0f;
  flanger.flanger_feedback = 8.0f;
  phaser.phaser_on = true;
  phaser.phaser_rate = phaser.phaser_depth = phaser.phaser_resonance = 10.0f;
  room.reverb_on = true;
  room.reverb_type = 0;
  room.reverb_decay = 3.0f;
  room.reverb_tone = 5.0f;
  room.reverb_mix = 10.0f;
  shimmer = room;
  shimmer.reverb_type = 3;
  shimmer.reverb_decay = 10.0f;
  shimmer.reverb_tone = 3.0f;
  vibrato.vibrato_on = true;
  vibrato.vibrato_rate = vibrato.vibrato_depth = 10.0f;
  vibrato.vibrato_rise = 0.0f;
  echo.echo_on = true;
  echo.echo_time = 0;
  echo.echo_repeats = echo.echo_mix = 10.0f;
  const Case cases[] = {{"chorus", Stage::kModulation, chorus},
                        {"flanger", Stage::kModulation, flanger},
                        {"phaser", Stage::kModulation, phaser},
                        {"room", Stage::kTime, room},
                        {"shimmer", Stage::kTime, shimmer},
                        {"vibrato", Stage::kVibrato, vibrato},
                        {"echo", Stage::kEcho, echo}};
  const std::vector<float> input = read_effect_f32("models_input.f32");
  const size_t n = input.size() / 2;
  const std::vector<float> l(input.begin(), input.begin() + static_cast<long>(n));
  const std::vector<float> r(input.begin() + static_cast<long>(n), input.end());
  for (const Case& c : cases) {
    const std::vector<float> want = read_effect_f32(std::string("models_") + c.name + ".f32");
    ASSERT_EQ(want.size(), 2 * n) << c.name;
    const tq::test::StereoSignal got = render(c.stage, c.s, l, r);
    double worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      const double e = std::max(std::fabs(double(got.l[i]) - want[i]), std::fabs(double(got.r[i]) - want[n + i]));
      if (e > worst) worst = e, at = i;
    }
    EXPECT_LT(worst, 1e-5) << c.name << " at frame " << at;
  }
}

// At 8 kHz: three notes (a quiet triangle on the left, a steady 0.02 on the right
// that sets the envelope) with gaps of 7400 and 8400 frames. The envelope takes
// about 6320 frames to fall below 0.003, then the rest needs 1600 more, so only
// the second gap is a rest: the first and the third note fade their depth in
// over the rise time, the second starts at full depth.
TEST(SectionModels, VibratoRestsOnlyAfterTheEnvelopeFallsAndTheRestPasses) {
  const float fs = 8000.0f;
  const size_t frames = 22000;
  const size_t notes[3][2] = {{0, 2000}, {9400, 11400}, {19800, 21800}};
  std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
  for (const auto& note : notes) {
    for (size_t i = note[0]; i < note[1]; ++i) {
      l[i] = static_cast<float>(static_cast<int32_t>(i % 40) - 20) * 0.0005f;
      r[i] = 0.02f;
    }
  }
  const std::vector<float> want = read_effect_f32("models_vibrato_rest.f32");
  ASSERT_EQ(want.size(), frames);
  mpc::Vibrato vibrato;
  vibrato.prepare(fs);
  mpc::EffectSettings s;
  s.vibrato_on = true;
  s.vibrato_rate = 4.0f;
  s.vibrato_depth = 7.0f;
  s.vibrato_rise = 2.0f;
  for (size_t pos = 0; pos < frames; pos += 64)
    vibrato.process(&l[pos], &r[pos], static_cast<int32_t>(std::min<size_t>(64, frames - pos)), s);
  for (size_t i = 0; i < frames; ++i) ASSERT_NEAR(l[i], want[i], 1e-6f) << i;
}

}  // namespace
