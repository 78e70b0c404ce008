// effect-dump: runs a stereo signal through one post-amp stage and writes what
// comes out, for comparing the stages with models written elsewhere.
//
//   effect-dump mod|time|vibrato|echo FS BLOCK IN.f32 OUT.f32 [FIELD=VALUE]...
//               [off=FROM:TO] [reset=AT] [tempo=BPM]
//
// IN.f32 and OUT.f32 are raw float32: all left samples, then all right samples.
// FIELD is an EffectSettings field name (phaser_on=1, reverb_type=3, ...); the
// stage's own on flag is set unless given. off=FROM:TO turns the stage off for
// the blocks that start in [FROM, TO); reset=AT resets it before the block that
// starts at frame AT. mod and time run an EffectUnit (with its clipper), vibrato
// and echo the Vibrato and TapeEcho alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/effects/effect_settings.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/tape_echo.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/effects/vibrato.h"

namespace {

// Finds the key in three tables of member pointers, one for each field type, and writes the
// converted value into the settings. Returns false for an unknown key and leaves the settings
// untouched. Values are not limited to a range here.
bool set_field(mpc::EffectSettings& s, const std::string& key, double v) {
  struct Flag {
    const char* name;
    bool mpc::EffectSettings::*field;
  };
  struct Knob {
    const char* name;
    float mpc::EffectSettings::*field;
  };
  struct Choice {
    const char* name;
    int32_t mpc::EffectSettings::*field;
  };
  static const Flag flags[] = {
      {"phaser_on", &mpc::EffectSettings::phaser_on}, {"flanger_on", &mpc::EffectSettings::flanger_on},
      {"chorus_on", &mpc::EffectSettings::chorus_on}, {"vibrato_on", &mpc::EffectSettings::vibrato_on},
      {"delay_on", &mpc::EffectSettings::delay_on},   {"echo_on", &mpc::EffectSettings::echo_on},
      {"reverb_on", &mpc::EffectSettings::reverb_on}};
  static const Knob knobs[] = {{"phaser_rate", &mpc::EffectSettings::phaser_rate},
                               {"phaser_depth", &mpc::EffectSettings::phaser_depth},
                               {"phaser_resonance", &mpc::EffectSettings::phaser_resonance},
                               {"flanger_rate", &mpc::EffectSettings::flanger_rate},
                               {"flanger_depth", &mpc::EffectSettings::flanger_depth},
                               {"flanger_manual", &mpc::EffectSettings::flanger_manual},
                               {"flanger_feedback", &mpc::EffectSettings::flanger_feedback},
                               {"chorus_rate", &mpc::EffectSettings::chorus_rate},
                               {"chorus_depth", &mpc::EffectSettings::chorus_depth},
                               {"chorus_mix", &mpc::EffectSettings::chorus_mix},
                               {"vibrato_rate", &mpc::EffectSettings::vibrato_rate},
                               {"vibrato_depth", &mpc::EffectSettings::vibrato_depth},
                               {"vibrato_rise", &mpc::EffectSettings::vibrato_rise},
                               {"delay_feedback", &mpc::EffectSettings::delay_feedback},
                               {"delay_mix", &mpc::EffectSettings::delay_mix},
                               {"echo_repeats", &mpc::EffectSettings::echo_repeats},
                               {"echo_mix", &mpc::EffectSettings::echo_mix},
                               {"reverb_decay", &mpc::EffectSettings::reverb_decay},
                               {"reverb_tone", &mpc::EffectSettings::reverb_tone},
                               {"reverb_mix", &mpc::EffectSettings::reverb_mix}};
  static const Choice choices[] = {{"delay_time", &mpc::EffectSettings::delay_time},
                                   {"echo_time", &mpc::EffectSettings::echo_time},
                                   {"reverb_type", &mpc::EffectSettings::reverb_type}};
  // The comparison binds first, then the assignment, and the comma makes the function return true.
  // So 0.5 and above switch a flag on.
  for (const Flag& f : flags)
    if (key == f.name) return s.*(f.field) = v >= 0.5, true;
  for (const Knob& k : knobs)
    if (key == k.name) return s.*(k.field) = static_cast<float>(v), true;
  // The cast drops the fraction, so reverb_type=2.9 selects 2.
  for (const Choice& c : choices)
    if (key == c.name) return s.*(c.field) = static_cast<int32_t>(v), true;
  return false;
}

}  // namespace

// Exit codes are 2 for wrong usage, 1 for a file that cannot be opened or a block below 1, and 0
// on success.
int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: effect-dump mod|time|vibrato|echo FS BLOCK IN.f32 OUT.f32 [FIELD=VALUE]...\n");
    return 2;
  }
  const std::string kind = argv[1];
  const float fs = std::strtof(argv[2], nullptr);
  const long block = std::strtol(argv[3], nullptr, 10);
  std::FILE* in = std::fopen(argv[4], "rb");
  // A block of 0 would keep the processing loop from advancing, so it is refused before any work.
  if (!in || block < 1) {
    std::fprintf(stderr, "effect-dump: cannot read %s\n", argv[4]);
    return 1;
  }
  std::vector<float> data;
  float v = 0.0f;
  while (std::fread(&v, sizeof v, 1, in) == 1) data.push_back(v);
  std::fclose(in);
  // Frames per channel. With an odd number of samples the last one is ignored: 7 floats give 3
  // left and 3 right.
  const size_t n = data.size() / 2;
  std::vector<float> left(data.begin(), data.begin() + static_cast<long>(n));
  std::vector<float> right(data.begin() + static_cast<long>(n), data.begin() + static_cast<long>(2 * n));

  mpc::EffectSettings s;
  // mod and time pass with no flag changed. Their effects keep the defaults of EffectSettings
  // unless an argument such as phaser_on=1 follows.
  if (kind == "mod") {
  } else if (kind == "vibrato") {
    // Set before the arguments are read, so vibrato_on=0 on the command line still wins.
    s.vibrato_on = true;
  } else if (kind == "echo") {
    s.echo_on = true;
  } else if (kind != "time") {
    std::fprintf(stderr, "effect-dump: unknown stage %s\n", kind.c_str());
    return 2;
  }
  // Block starts are never negative, so with these values the off range is empty and no reset
  // takes place.
  long off_from = -1, off_to = -1, reset_at = -1;
  double tempo = 120.0;
  for (int i = 6; i < argc; ++i) {
    const std::string arg = argv[i];
    // Splits at the first equals sign. An argument without one ends the run before any audio is
    // processed.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return std::fprintf(stderr, "effect-dump: bad argument %s\n", argv[i]), 2;
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key == "off") {
      std::sscanf(value.c_str(), "%ld:%ld", &off_from, &off_to);
    } else if (key == "reset") {
      reset_at = std::strtol(value.c_str(), nullptr, 10);
    } else if (key == "tempo") {
      tempo = std::strtod(value.c_str(), nullptr);
    } else if (!set_field(s, key, std::strtod(value.c_str(), nullptr))) {
      return std::fprintf(stderr, "effect-dump: unknown field %s\n", key.c_str()), 2;
    }
  }

  // All three are built and prepared whatever the stage, which keeps the loop simple. Only the one
  // picked by kind gets audio.
  mpc::EffectUnit unit;
  mpc::Vibrato vibrato;
  mpc::TapeEcho echo;
  unit.prepare(fs);
  vibrato.prepare(fs);
  echo.prepare(fs);
  // Default settings stand in for the stage while it is off.
  const mpc::EffectSettings none{};
  for (size_t pos = 0; pos < n; pos += static_cast<size_t>(block)) {
    const int32_t count = static_cast<int32_t>(std::min(static_cast<size_t>(block), n - pos));
    const long at = static_cast<long>(pos);
    // Compared with block starts only. With blocks of 64, reset=128 acts before the third block,
    // while reset=100 matches no block and does nothing.
    if (at == reset_at) unit.reset(), vibrato.reset(), echo.reset();
    // The choice holds for a whole block. With blocks of 64 and off=100:200, the blocks at 128 and
    // 192 are off, so the stage is off from frame 128 up to 255. It is still called during that
    // time, so its state moves on.
    const mpc::EffectSettings& now = at >= off_from && at < off_to ? none : s;
    mpc::UnitSettings u;
    // The unit settings are worked out anew for each block, before process reads them. Samples are
    // overwritten in place.
    if (kind == "mod") mpc::modulation_unit_settings(now, u), unit.process(&left[pos], &right[pos], count, u, tempo);
    if (kind == "time") mpc::time_unit_settings(now, u), unit.process(&left[pos], &right[pos], count, u, tempo);
    if (kind == "vibrato") vibrato.process(&left[pos], &right[pos], count, now);
    if (kind == "echo") echo.process(&left[pos], &right[pos], count, now, tempo);
  }
  // The input was read whole and closed long before, so OUT may name the same file as IN.
  std::FILE* out = std::fopen(argv[5], "wb");
  if (!out) return std::fprintf(stderr, "effect-dump: cannot write %s\n", argv[5]), 1;
  // Left, then right, n samples each, which is the layout of the input, so a result can be fed
  // back in.
  std::fwrite(left.data(), sizeof(float), n, out);
  std::fwrite(right.data(), sizeof(float), n, out);
  std::fclose(out);
  return 0;
}
