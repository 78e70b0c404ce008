// Each modulation and space section with its LFOs swinging, from a reset through
// a stretch switched off and a second reset, against float32 models of the
// formulas (tools/check_effect_sections.py). What a start-up clears and keeps
// (phases, all-pass buffers, counters) and what a reset restores show here.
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

constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 37;
// Blocks starting in [kOffFrom, kOffTo) run with every effect off; the stage is
// reset before the block at kResetAt.
constexpr size_t kOffFrom = 1998, kOffTo = 2590, kResetAt = 4107;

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
        echo.process(&l[pos], &r[pos], n, now, 240.0);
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
  echo.echo_time = 0;  // "1/16" at 240 bpm: 2756 samples
  echo.echo_repeats = echo.echo_mix = 10.0f;
  const Case cases[] = {{"chorus", Stage::kModulation, chorus}, {"flanger", Stage::kModulation, flanger},
                        {"phaser", Stage::kModulation, phaser}, {"room", Stage::kTime, room},
                        {"shimmer", Stage::kTime, shimmer},     {"vibrato", Stage::kVibrato, vibrato},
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

}  // namespace
