// The whole plugin with its post-amp effects: every effect alone and all
// together in both loop positions, and the eight factory programs, give the same
// output for host blocks of 1, 37 and 64 frames; "In Loop" reaches the outputs
// as mono.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "plugin/parameter_table.h"
#include "tests/plugin/host_fixture.h"

namespace {

using tq::test::Stereo;

// Renders one fixed stereo phrase through a fresh plugin for every pairing of sample rate,
// configuration and host block length, then compares the results sample for sample. Each
// configuration is a name plus a function that sets the plugin up, so single effects, the full
// stack and factory programs share one test loop. The render with 64-frame blocks also serves the
// checks for signal level and for mono or stereo output.
struct Render {
  std::vector<float> l, r;
};

// Silence first (a multiple of every block length) so the make-up gain has
// settled whatever the block, then a loud phrase and its tail.
Render render(mpc::VelloxTonequarry& p, size_t block) {
  const size_t quiet = 37 * 64;
  const size_t total = quiet + 12000;
  Render out{std::vector<float>(total), std::vector<float>(total)};
  Stereo in(block), o(block);
  for (size_t pos = 0; pos < total; pos += block) {
    // The last block may be short: 14368 frames leave 12 after 388 blocks of 37, and 32 after 224
    // blocks of 64.
    const size_t n = std::min(block, total - pos);
    for (size_t i = 0; i < n; ++i) {
      const size_t t = pos + i;
      const float v = t < quiet || t > quiet + 6000 ? 0.0f : 0.6f * std::sin(0.031f * t) + 0.2f * std::sin(0.173f * t);
      in.l[i] = v;
      // The channels differ in sign and level, so equal outputs cannot come from equal inputs, and
      // a plain sum leaves 0.5 v instead of cancelling.
      in.r[i] = -0.5f * v;
    }
    p.audio_callback(in.channels(), o.channels(), static_cast<int32_t>(n));
    std::copy(o.l.begin(), o.l.begin() + n, out.l.begin() + pos);
    std::copy(o.r.begin(), o.r.begin() + n, out.r.begin() + pos);
  }
  return out;
}

struct Config {
  std::string name;
  std::function<void(mpc::VelloxTonequarry&)> set;
  bool in_loop;  // whether both outputs must be equal
};

std::vector<Config> configs() {
  struct Effect {
    const char* name;
    std::vector<std::pair<int32_t, float>> params;
  };
  const std::vector<Effect> effects = {
      {"chorus", {{mpc::kParamChOn, 1}, {mpc::kParamChRate, 7}, {mpc::kParamChDepth, 8}, {mpc::kParamChMix, 6}}},
      {"vibrato", {{mpc::kParamVbOn, 1}, {mpc::kParamVbRate, 6}, {mpc::kParamVbDepth, 9}, {mpc::kParamVbRise, 1}}},
      {"phaser", {{mpc::kParamPhOn, 1}, {mpc::kParamPhRate, 8}, {mpc::kParamPhDepth, 10}, {mpc::kParamPhRes, 9}}},
      {"flanger",
       {{mpc::kParamFlOn, 1},
        {mpc::kParamFlRate, 9},
        {mpc::kParamFlDepth, 10},
        {mpc::kParamFlManual, 4},
        {mpc::kParamFlFb, 9}}},
      {"delay", {{mpc::kParamDlOn, 1}, {mpc::kParamDlTime, 0}, {mpc::kParamDlFb, 8}, {mpc::kParamDlMix, 7}}},
      {"echo", {{mpc::kParamEcOn, 1}, {mpc::kParamEcTime, 0}, {mpc::kParamEcRep, 9}, {mpc::kParamEcMix, 8}}},
      {"shimmer",
       {{mpc::kParamRvOn, 1},
        {mpc::kParamRvType, 3},
        {mpc::kParamRvDecay, 9},
        {mpc::kParamRvTone, 4},
        {mpc::kParamRvMix, 7}}},
  };
  std::vector<Config> out;
  // Loop position 0 is "in loop" and 1 is "after cab"; each pass adds seven single effects and one
  // with all of them.
  for (const float loop : {0.0f, 1.0f}) {
    std::vector<std::pair<int32_t, float>> all;
    for (const Effect& e : effects) {
      all.insert(all.end(), e.params.begin(), e.params.end());
      // The function captures its effect and loop position by value because it is called after
      // this function's locals are gone.
      out.push_back({std::string(e.name) + (loop == 0.0f ? " in loop" : " after cab"),
                     [e, loop](mpc::VelloxTonequarry& p) {
                       p.set_plain(mpc::kParamLoopPos, loop);
                       for (const auto& [i, v] : e.params) p.set_plain(i, v);
                     },
                     loop == 0.0f});
    }
    out.push_back({std::string("all") + (loop == 0.0f ? " in loop" : " after cab"),
                   [all, loop](mpc::VelloxTonequarry& p) {
                     p.set_plain(mpc::kParamLoopPos, loop);
                     for (const auto& [i, v] : all) p.set_plain(i, v);
                   },
                   loop == 0.0f});
  }
  // The flag given here is only a placeholder: a program may set its own loop position, which the
  // test reads back from the plugin.
  for (int32_t program = 0; program < 8; ++program) {
    out.push_back(
        {"program " + std::to_string(program), [program](mpc::VelloxTonequarry& p) { p.set_program(program); }, false});
  }
  return out;
}

TEST(PluginBlocks, OutputDoesNotDependOnTheHostBlock) {
  for (const double fs : {44100.0, 48000.0}) {
    for (const Config& c : configs()) {
      std::vector<Render> renders;
      bool in_loop = c.in_loop;
      for (const size_t block : {size_t{1}, size_t{37}, size_t{64}}) {
        // A new plugin per block length keeps delay lines, LFO phases and gain ramps of one render
        // out of the next.
        auto p = tq::test::bare_plugin("blocks");
        p->sample_rate = fs;
        p->block_size = 64;
        p->resume();
        c.set(*p);
        // Read after the configuration is applied, so that it reflects what the plugin really
        // holds; below 0.5 counts as in loop.
        in_loop = p->plain_value(mpc::kParamLoopPos) < 0.5f;
        renders.push_back(render(*p, block));
      }
      // The comparison is exact, with no tolerance, so even a last-bit rounding difference between
      // block lengths fails, as does a NaN.
      EXPECT_EQ(renders[0].l, renders[1].l) << c.name << " at " << fs << ", blocks 1 and 37";
      EXPECT_EQ(renders[0].l, renders[2].l) << c.name << " at " << fs << ", blocks 1 and 64";
      EXPECT_EQ(renders[0].r, renders[2].r) << c.name << " at " << fs << ", blocks 1 and 64";
      // Silent renders would pass the equality checks too, so the left channel must exceed 0.01
      // somewhere.
      float peak = 0.0f;
      for (const float v : renders[2].l) peak = std::max(peak, std::fabs(v));
      EXPECT_GT(peak, 0.01f) << c.name;
      if (in_loop) {
        EXPECT_EQ(renders[2].l, renders[2].r) << c.name << " at " << fs;
      }
      // After the cabinet the stereo effects stay stereo.
      if (c.name == "chorus after cab") {
        EXPECT_NE(renders[2].l, renders[2].r) << fs;
      }
    }
  }
}

}  // namespace
