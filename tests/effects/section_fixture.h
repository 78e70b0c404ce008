#pragma once
// Shared helpers of the post-amp section tests: the committed references and
// rendering through the real effect unit and post chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/effects/effect_settings.h"
#include "plugin/effects/effect_unit.h"
#include "plugin/effects/post_chain.h"
#include "plugin/effects/unit_settings.h"
#include "tests/effects/effects_fixture.h"

namespace tq::test {

// A float32 fixture written by tools/gen_modulation_space_fixtures.py.
inline std::vector<float> read_effect_f32(const std::string& name) { return effects_f32(name); }

struct StereoSignal {
  std::vector<float> l, r;
};

// Runs x on both channels through a fresh modulation or time unit in blocks.
inline StereoSignal render_unit(const mpc::EffectSettings& s, bool time_unit, const std::vector<float>& x, float fs,
                                size_t block = 64) {
  mpc::EffectUnit unit;
  unit.prepare(fs);
  mpc::UnitSettings u;
  if (time_unit)
    mpc::time_unit_settings(s, u);
  else
    mpc::modulation_unit_settings(s, u);
  StereoSignal out{x, x};
  for (size_t pos = 0; pos < x.size(); pos += block) {
    const size_t n = std::min(block, x.size() - pos);
    unit.process(out.l.data() + pos, out.r.data() + pos, static_cast<int32_t>(n), u, 120.0);
  }
  return out;
}

// Runs x on both channels through a prepared post chain in blocks.
inline StereoSignal render_chain(mpc::PostChain& chain, const mpc::EffectSettings& s, const std::vector<float>& x,
                                 size_t block = 64, double tempo = 120.0) {
  StereoSignal out{x, x};
  for (size_t pos = 0; pos < x.size(); pos += block) {
    const size_t n = std::min(block, x.size() - pos);
    chain.process(out.l.data() + pos, out.r.data() + pos, static_cast<int32_t>(n), s, tempo);
  }
  return out;
}

inline bool subnormal(float v) { return v != 0.0f && std::fabs(v) < 1.17549435e-38f; }

}  // namespace tq::test
