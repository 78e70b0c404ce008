// Every effect stage, alone and together, on one fixed signal with its knobs
// moving, switched off and on, in blocks of changing size at two rates: the
// output bits must hash to the values recorded from the reference build. Any
// change of a formula, its float precision or its order of operations shows
// here, however small. Set TQ_PRINT_CHECKSUMS=1 to print the table anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/effects/effect_settings.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/post_chain.h"
#include "plugin/effects/preamp_stage.h"
#include "plugin/effects/tone_stack.h"
#include "plugin/effects/unit_settings.h"
#include "plugin/flush_to_zero.h"
#include "plugin/parameter_table.h"
#include "tests/plugin/host_fixture.h"

namespace {

// Deterministic on every platform, unlike the standard distributions.
struct Lcg {
  // The whole generator is this one word, so a case repeats exactly when it starts from the same
  // seed, and unsigned arithmetic wraps modulo 2^32 by definition.
  uint32_t state;
  // Dropping the low 8 bits leaves 24, which a float holds exactly, so the scaling by 2^-24 never
  // rounds up to 1. From seed 7 the state becomes 1025555898, the shift gives 4006077 and the
  // result is about 0.2388.
  float uniform() {  // [0, 1)
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
  }
  float in(float lo, float hi) { return lo + (hi - lo) * uniform(); }
  // The cast truncates, so below(8) yields 0 to 7: a draw of 0.2388 gives 1.91 and so 1.
  int32_t below(int32_t n) { return static_cast<int32_t>(uniform() * static_cast<float>(n)); }
  bool coin() { return uniform() < 0.5f; }
};

// Chains bytes by xor and multiply. The result depends on the order of the samples but not on how
// they are split over calls to add.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t bits;
      // Hashing the bit pattern rather than the value tells -0 from +0 and one NaN from another;
      // memcpy reads it without breaking the aliasing rules.
      std::memcpy(&bits, &x[i], sizeof bits);
      // Shifts take the bytes from the low end up, so the hash does not depend on the machine's
      // byte order.
      for (int32_t b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
    }
  }
};

// Notes with rests and a loud stretch: envelopes, thresholds and resting rules
// all take both sides.
std::vector<float> signal_of(int32_t n, float fs) {
  std::vector<float> x(static_cast<size_t>(n));
  Lcg rng{7u};
  for (int32_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / fs;
    // Time within a 0.7 s period: at t = 1.5 two whole periods are taken off, leaving 0.1.
    const float cycle = t - static_cast<float>(static_cast<int32_t>(t / 0.7f)) * 0.7f;
    // Each note falls linearly to 0 over 0.45 s and then rests for 0.25 s. The higher peak holds
    // only between 1.2 and 1.6 s: at t = 1.5 the envelope is 1.6 * (1 - 0.1 / 0.45), about 1.24,
    // and at 1.6 s it drops back to the 0.5 scale in mid-note.
    const float env = cycle < 0.45f ? (t > 1.2f && t < 1.6f ? 1.6f : 0.5f) * (1.0f - cycle / 0.45f) : 0.0f;
    // The noise is drawn on every sample, rests included, so the generator's position depends on
    // the sample index alone.
    x[static_cast<size_t>(i)] = env * (std::sin(6.2831853f * 146.8f * t) + 0.3f * std::sin(6.2831853f * 1031.0f * t)) +
                                0.02f * env * (rng.uniform() - 0.5f);
  }
  return x;
}

// One round of these lengths covers 448 frames. run() indexes the list modulo 8, and plugin_case
// sets its block size to the largest entry, so both must follow a change here.
constexpr int32_t kBlocks[] = {64, 1, 37, 200, 13, 64, 64, 5};

// Runs x in blocks of changing size; before each block, settings(block) may
// change the knobs; process(l, r, n) runs the stage in place.
uint64_t run(const std::vector<float>& x, const std::function<void(int32_t)>& settings,
             const std::function<void(float*, float*, int32_t)>& process) {
  // Held until run returns, so the settings callback, the stage and the hashing all run inside the
  // scope.
  mpc::FlushToZeroScope ftz;
  std::vector<float> l = x, r = x;
  // The right channel gets its own signal, so swapping or mixing up the channels changes the hash.
  // Sample 100, for instance, is 0.8 * x[100] + 0.1 * x[700], with the second index wrapping at
  // the end of x.
  for (size_t i = 0; i < r.size(); ++i) r[i] = 0.8f * x[i] + 0.1f * x[(i * 7) % x.size()];
  Hash h;
  int32_t block = 0;
  for (size_t pos = 0; pos < x.size(); ++block) {
    // The last block is cut to what is left of x, so no stage writes past the buffers.
    const int32_t n = std::min(kBlocks[block % 8], static_cast<int32_t>(x.size() - pos));
    // Settings come before processing because the two callbacks share state through their
    // captures: the first writes the knobs that the second reads for this same block.
    settings(block);
    process(l.data() + pos, r.data() + pos, n);
    h.add(l.data() + pos, n);
    // The right channel is hashed even for stages that leave it alone; there it adds the unchanged
    // input.
    h.add(r.data() + pos, n);
    pos += static_cast<size_t>(n);
  }
  return h.h;
}

// Knobs 0..10 drawn anew every few blocks, with the stage switched off for a few
// blocks now and then so its start-up runs again.
mpc::EffectSettings random_settings(Lcg& rng) {
  // The order of the draws is part of the recorded results. Adding, removing or moving one shifts
  // every later value from the same generator and changes the hashes of the cases built on it. The
  // comma operator keeps the order on each line fixed.
  mpc::EffectSettings s;
  const auto knob = [&rng] { return rng.in(0.0f, 10.0f); };
  // Every effect starts switched on here; Only::apply then removes those a case does not want. The
  // number of draws is therefore the same whichever effects are kept.
  s.comp_on = s.drive_on = s.fuzz_on = true;
  s.comp_sustain = knob(), s.comp_level = knob();
  s.drive_amount = knob(), s.drive_tone = knob(), s.drive_level = knob();
  s.fuzz_amount = knob(), s.fuzz_bias = knob(), s.fuzz_volume = knob(), s.fuzz_fat = rng.coin();
  s.chorus_on = s.vibrato_on = s.phaser_on = s.flanger_on = s.delay_on = s.echo_on = s.reverb_on = true;
  s.chorus_rate = knob(), s.chorus_depth = knob(), s.chorus_mix = knob();
  s.vibrato_rate = knob(), s.vibrato_depth = knob(), s.vibrato_rise = knob();
  s.phaser_rate = knob(), s.phaser_depth = knob(), s.phaser_resonance = knob();
  s.flanger_rate = knob(), s.flanger_depth = knob(), s.flanger_manual = knob(), s.flanger_feedback = knob();
  s.delay_time = rng.below(8), s.delay_feedback = knob(), s.delay_mix = knob();
  s.echo_time = rng.below(8), s.echo_repeats = knob(), s.echo_mix = knob();
  s.reverb_type = rng.below(4), s.reverb_decay = knob(), s.reverb_tone = knob(), s.reverb_mix = knob();
  return s;
}

using Cases = std::map<std::string, uint64_t>;

// Which effects of a settings record the case keeps on.
struct Only {
  // The case tables fill these by position, so the order of the members matters. Trailing ones
  // left out stay false, as in {true, false, false} for the compressor alone.
  bool comp = false, drive = false, fuzz = false, chorus = false, vibrato = false, phaser = false, flanger = false,
       delay = false, echo = false, reverb = false;
  // And-assignment can only switch an effect off; one that is already off stays off even if its
  // flag here is true.
  void apply(mpc::EffectSettings& s) const {
    s.comp_on &= comp, s.drive_on &= drive, s.fuzz_on &= fuzz, s.chorus_on &= chorus, s.vibrato_on &= vibrato;
    s.phaser_on &= phaser, s.flanger_on &= flanger, s.delay_on &= delay, s.echo_on &= echo, s.reverb_on &= reverb;
  }
};

// Knobs held for 40 blocks at a time; every stage off for blocks 150..152.
mpc::EffectSettings held_settings(int32_t block, Lcg& rng, mpc::EffectSettings& current, const Only& only) {
  // The caller keeps rng and current alive between blocks. Block 0 always draws, so current is
  // filled before its first use.
  if (block % 40 == 0) current = random_settings(rng);
  // Masking and switching off act on a copy, so current keeps the full draw. After the off
  // stretch, block 153 takes up again the knobs drawn at block 120, which last until the next draw
  // at block 160.
  mpc::EffectSettings s = current;
  only.apply(s);
  if (block >= 150 && block < 153) s = mpc::EffectSettings();
  return s;
}

void preamp_cases(float fs, const std::vector<float>& x, Cases& out) {
  const std::pair<const char*, Only> cases[] = {
      {"compressor", {true, false, false}},
      {"drive", {false, true, false}},
      {"fuzz", {false, false, true}},
      {"pedals", {true, true, true}},
  };
  for (const auto& c : cases) {
    mpc::PreampStage p;
    p.prepare(fs);
    // Each case restarts from the same seed, so the single pedals and the combined case go through
    // the same knob positions.
    Lcg rng{11u};
    mpc::EffectSettings current, s;
    out[c.first] = run(
        x, [&](int32_t b) { s = held_settings(b, rng, current, c.second); },
        [&](float* l, float*, int32_t n) {
          // This stage takes its settings through a separate call, which must come before process
          // for the block to use them.
          p.update(s);
          p.process(l, n);
        });
  }
  mpc::ToneStack t;
  t.reset();
  Lcg rng{13u};
  // These starting values never reach the audio: block 0 meets the modulo test below and redraws
  // all three.
  float knobs[3] = {5.0f, 5.0f, 5.0f};
  out["tone_stack"] = run(
      x,
      [&](int32_t b) {
        if (b % 30 == 0)
          for (float& k : knobs) k = rng.in(0.0f, 10.0f);
        // Called on every block, although the knobs change only every 30.
        t.update(knobs[0], knobs[1], knobs[2], fs);
      },
      [&](float* l, float*, int32_t n) {
        for (int32_t i = 0; i < n; ++i) l[i] = t.process_sample(l[i]);
      });
}

// Each section in its unit, through the plugin's mapping of the knobs and,
// for the lanes and limits the mapping never reaches, with unit settings drawn
// directly.
void unit_cases(float fs, const std::vector<float>& x, Cases& out) {
  // The flags follow the order of Only's members: compressor, drive, fuzz, chorus, vibrato,
  // phaser, flanger, delay, echo, reverb. The last bool chooses the time mapping over the
  // modulation mapping.
  const std::pair<const char*, std::pair<Only, bool>> cases[] = {
      {"phaser", {{false, false, false, false, false, true, false, false, false, false}, false}},
      {"flanger", {{false, false, false, false, false, false, true, false, false, false}, false}},
      {"chorus", {{false, false, false, true, false, false, false, false, false, false}, false}},
      {"modulation", {{false, false, false, true, false, true, true, false, false, false}, false}},
      {"delay", {{false, false, false, false, false, false, false, true, false, false}, true}},
      {"reverb", {{false, false, false, false, false, false, false, false, false, true}, true}},
      {"time", {{false, false, false, false, false, false, false, true, false, true}, true}},
  };
  for (const auto& c : cases) {
    auto unit = std::make_unique<mpc::EffectUnit>();
    unit->prepare(fs);
    Lcg rng{17u};
    mpc::EffectSettings current;
    mpc::UnitSettings u;
    const bool time = c.second.second;
    out[std::string("unit/") + c.first] = run(
        x,
        [&](int32_t b) {
          const mpc::EffectSettings s = held_settings(b, rng, current, c.second.first);
          if (time)
            mpc::time_unit_settings(s, u);
          else
            mpc::modulation_unit_settings(s, u);
        },
        [&](float* l, float* r, int32_t n) { unit->process(l, r, n, u, 97.0 + 0.5 * (rng.state % 64)); });
  }
  for (int32_t type = 0; type < 4; ++type) {
    auto unit = std::make_unique<mpc::EffectUnit>();
    unit->prepare(fs);
    Lcg rng{19u};
    mpc::EffectSettings current;
    mpc::UnitSettings u;
    out["unit/reverb/" + std::to_string(type)] = run(
        x,
        [&](int32_t b) {
          mpc::EffectSettings s =
              held_settings(b, rng, current, {false, false, false, false, false, false, false, false, false, true});
          // Overrides the type after the draw rather than skipping it, so all four types see the
          // same other knobs.
          s.reverb_type = type;
          mpc::time_unit_settings(s, u);
        },
        [&](float* l, float* r, int32_t n) { unit->process(l, r, n, u, 120.0); });
  }
  // Stage counts, spreads and sizes outside the plugin's fixed values.
  auto unit = std::make_unique<mpc::EffectUnit>();
  unit->prepare(fs);
  Lcg rng{23u};
  mpc::UnitSettings u;
  out["unit/raw"] = run(
      x,
      [&](int32_t b) {
        // Between draws u keeps its values, and block 0 passes the test, so the unit never runs on
        // undrawn settings.
        if (b % 25 != 0) return;
        // Braced initialisers are evaluated left to right, so the order of the draws is well
        // defined, which function arguments would not guarantee. The values go in by position, so
        // reordering the fields of these structs would feed them the wrong ranges. Here 2 +
        // rng.below(11) gives 2 to 12.
        u.phaser = {rng.coin(),         rng.in(0.0f, 6.0f), rng.in(0.0f, 1.0f), rng.in(100.0f, 3000.0f),
                    rng.in(0.0f, 0.9f), 2 + rng.below(11),  rng.in(0.0f, 1.0f)};
        u.chorus = {rng.coin(),          rng.in(0.0f, 6.0f), rng.in(0.0f, 1.0f),
                    rng.in(-1.5f, 2.5f), rng.in(0.0f, 1.0f), rng.in(0.0f, 1.0f)};
        u.flanger = {rng.coin(),          rng.in(0.0f, 5.0f),  rng.in(-0.2f, 1.2f), rng.in(0.0f, 12.0f),
                     rng.in(-1.0f, 1.0f), rng.in(-1.5f, 2.5f), rng.in(0.0f, 1.0f)};
        u.delay = {rng.coin(),         rng.below(17),      rng.in(20.0f, 400.0f),
                   rng.in(0.0f, 0.5f), rng.in(0.0f, 1.0f), rng.in(2000.0f, 12000.0f),
                   rng.in(0.0f, 1.0f)};
        // Some ranges, such as -0.2 to 1.2, deliberately run past 0 to 1, so values on both sides
        // of those ends are hashed too.
        u.reverb = {rng.coin(),          rng.below(4),         rng.in(-0.2f, 1.2f),
                    rng.in(0.1f, 12.0f), rng.in(0.0f, 260.0f), rng.in(300.0f, 20000.0f),
                    rng.in(0.0f, 1.0f),  rng.in(0.0f, 1.0f)};
      },
      [&](float* l, float* r, int32_t n) { unit->process(l, r, n, u, 120.0); });
}

void chain_cases(float fs, const std::vector<float>& x, Cases& out) {
  const std::pair<const char*, Only> cases[] = {
      {"vibrato", {false, false, false, false, true, false, false, false, false, false}},
      {"echo", {false, false, false, false, false, false, false, false, true, false}},
      {"post_chain", {false, false, false, true, true, true, true, true, true, true}},
  };
  // A fresh chain and the same seed for each case, so no tails carry over from one to the next.
  for (const auto& c : cases) {
    auto chain = std::make_unique<mpc::PostChain>();
    chain->prepare(fs);
    Lcg rng{29u};
    mpc::EffectSettings current, s;
    out[std::string("chain/") + c.first] = run(
        x, [&](int32_t b) { s = held_settings(b, rng, current, c.second); },
        [&](float* l, float* r, int32_t n) { chain->process(l, r, n, s, 133.0); });
  }
}

// The whole callback with every effect on and the knobs moving, no model or cab.
void plugin_case(float fs, const std::vector<float>& x, Cases& out) {
  auto p = tq::test::bare_plugin("stage_checksums");
  // Rate and block size are set before resume(); no callback below passes more than these 200
  // frames.
  p->sample_rate = fs;
  p->block_size = 200;
  p->resume();
  for (const int32_t on :
       {mpc::kParamCompOn, mpc::kParamDrvOn, mpc::kParamFzOn, mpc::kParamChOn, mpc::kParamVbOn, mpc::kParamPhOn,
        mpc::kParamFlOn, mpc::kParamDlOn, mpc::kParamEcOn, mpc::kParamRvOn, mpc::kParamEq})
    p->set_plain(on, 1.0f);
  Lcg rng{31u};
  out["plugin/all"] = run(
      x,
      [&](int32_t b) {
        // The first change comes at block 49, so blocks 0 to 48 run on the plugin's initial knob
        // values with the listed switches on. Unlike held_settings, this case has no stretch with
        // everything off.
        if (b % 50 != 49) return;
        for (const int32_t k : {mpc::kParamChRate, mpc::kParamPhRate, mpc::kParamRvDecay, mpc::kParamCompSus,
                                mpc::kParamFzStarve, mpc::kParamBass})
          p->set_plain(k, rng.in(0.0f, 10.0f));
        p->set_plain(mpc::kParamLoopPos, rng.coin() ? 1.0f : 0.0f);
      },
      [&](float* l, float* r, int32_t n) {
        // The same pointers serve as inputs and outputs, so the callback works in place and run()
        // finds the result in its own buffers.
        float* io[2] = {l, r};
        p->audio_callback(io, io, n);
      });
}

// Recorded from the reference build on x86_64; armv7 gives the same.
const Cases kExpected = {
    {"chain/echo@44100", 0xfe29601309eb5a4eull},
    {"chain/echo@48000", 0x4fbeecc20a13c159ull},
    {"chain/post_chain@44100", 0xd6562f0dcb45aea0ull},
    {"chain/post_chain@48000", 0xfc153019d20d47b4ull},
    {"chain/vibrato@44100", 0x2453468788c98645ull},
    {"chain/vibrato@48000", 0x61ceb93f21a173e6ull},
    {"compressor@44100", 0x2a347056223a2342ull},
    {"compressor@48000", 0xe943463b2304907cull},
    {"drive@44100", 0x7e434e64ea06f253ull},
    {"drive@48000", 0x313a34a2ce2167e0ull},
    {"fuzz@44100", 0x5e2172bfc4f088a3ull},
    {"fuzz@48000", 0x9c309c0ec0da93acull},
    {"pedals@44100", 0x4de1d462ce35a24bull},
    {"pedals@48000", 0xb819e696c97ad0acull},
    {"plugin/all@44100", 0x0b112614a80ac17cull},
    {"plugin/all@48000", 0xd8a42d25a37c0f39ull},
    {"tone_stack@44100", 0xf38b723a671e947bull},
    {"tone_stack@48000", 0xb796ebbc7a8907b7ull},
    {"unit/chorus@44100", 0x1be80fb4d8abc791ull},
    {"unit/chorus@48000", 0x58632f2731f71327ull},
    {"unit/delay@44100", 0x8550989e5348ef3dull},
    {"unit/delay@48000", 0x48114b8ccbfb9d76ull},
    {"unit/flanger@44100", 0xffb05b212714efebull},
    {"unit/flanger@48000", 0x48683bdc9ad7c96cull},
    {"unit/modulation@44100", 0x51e6c42f722166feull},
    {"unit/modulation@48000", 0x7b76a21c43084145ull},
    {"unit/phaser@44100", 0xcfc3d50d6b0a8b53ull},
    {"unit/phaser@48000", 0xd354bde75c2393b5ull},
    {"unit/raw@44100", 0x064c49f10dcd0144ull},
    {"unit/raw@48000", 0x3ba069b7da78b74dull},
    {"unit/reverb/0@44100", 0x7fe055d8766f0bf7ull},
    {"unit/reverb/0@48000", 0x9ec4b9d34bdfd1ffull},
    {"unit/reverb/1@44100", 0x9d5eab85fe8045b2ull},
    {"unit/reverb/1@48000", 0x5e22275a0d98e6b9ull},
    {"unit/reverb/2@44100", 0xc3039b8f79fc9ec4ull},
    {"unit/reverb/2@48000", 0x302a999a62a616b1ull},
    {"unit/reverb/3@44100", 0xb564552c7ba351acull},
    {"unit/reverb/3@48000", 0xface7b902efb5328ull},
    {"unit/reverb@44100", 0xe6861f364fac8e61ull},
    {"unit/reverb@48000", 0xf2cdfd2f6aebf668ull},
    {"unit/time@44100", 0x46bc6ed908845fb2ull},
    {"unit/time@48000", 0xaacced41b9254d71ull},
};

// aarch64's libm rounds the phaser's powf or tanf differently in a few cases.
const Cases kAarch64 = {
    {"chain/post_chain@44100", 0xfcb38f1eafced263ull}, {"chain/post_chain@48000", 0xf3600e77dd684945ull},
    {"plugin/all@44100", 0xd05fa825ed8dcf57ull},       {"plugin/all@48000", 0xb337a531934582cdull},
    {"unit/modulation@44100", 0x656b995162d9648dull},  {"unit/modulation@48000", 0x0374d71f5ce87d56ull},
    {"unit/phaser@44100", 0x4cf72329c49c65f4ull},      {"unit/phaser@48000", 0xb503cf64a7758e5cull},
    {"unit/raw@44100", 0x421c61894c37bd3aull},         {"unit/raw@48000", 0xb5f4c21dbe4120d2ull},
};

TEST(StageChecksums, EveryStageKeepsItsOutputBitForBit) {
  Cases got;
  for (const float fs : {44100.0f, 48000.0f}) {
    const std::vector<float> x = signal_of(static_cast<int32_t>(1.8f * fs), fs);
    // Names repeat at each rate, so every rate fills its own map and the rate is appended on
    // merging, as in "drive@44100".
    Cases cases;
    preamp_cases(fs, x, cases);
    unit_cases(fs, x, cases);
    chain_cases(fs, x, cases);
    plugin_case(fs, x, cases);
    for (const auto& c : cases) got[c.first + "@" + std::to_string(static_cast<int32_t>(fs))] = c.second;
  }
  // Printing comes before any check, so the full table appears even when hashes differ. The map's
  // sorted order and the row format match the table above.
  if (std::getenv("TQ_PRINT_CHECKSUMS") != nullptr) {
    for (const auto& c : got)
      std::printf("    {\"%s\", 0x%016llxull},\n", c.first.c_str(), (unsigned long long)c.second);
  }
  Cases expected = kExpected;
#if defined(__aarch64__)
  // Replaces the values of keys already in the copy; a key missing from the main table would be
  // inserted and then upset the size check at the end.
  for (const auto& c : kAarch64) expected[c.first] = c.second;
#endif
  for (const auto& c : got) {
    const auto e = expected.find(c.first);
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(e, expected.end()) << c.first;
    EXPECT_EQ(e->second, c.second) << c.first;
  }
  // Every computed name was found above, so equal sizes mean that no recorded entry was left
  // without a case. The 21 cases at two rates make 42.
  EXPECT_EQ(got.size(), expected.size());
}

}  // namespace
