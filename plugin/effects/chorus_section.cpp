/*
 * Writes each stereo frame into two delay rings and reads it back at four swept positions, two per
 * channel, whose blend is faded against the dry signal. prepare sizes the rings, setup turns the
 * settings into block values in samples and cycles, and frame does the audio work for both process
 * calls. setup has to run before the first frame after prepare, because the block values depend on
 * the rate and reset leaves them alone.
 */
#include "plugin/effects/chorus_section.h"

#include <algorithm>
#include <cstring>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/float4.h"
#include "plugin/effects/lfo_phase.h"

namespace mpc {

void ChorusSection::prepare(float fs) {
  fs_ = fs;
  const int32_t a = line_samples(0.04, fs);
  // At 48 kHz a is 1920, so the ring gets 2048 cells and the longest delay is 1928.
  size_ = DelayLine::pow2_size(a + 10);
  cells_.assign(2 * static_cast<size_t>(size_), 0.0f);
  lane_start_ = Int4{0, size_, 0, size_};
  limits_ = splat4(static_cast<float>(std::min(a + 8, size_ - 1)));
  reset();
}

void ChorusSection::clear_lines() TQ_NONBLOCKING {
  std::fill(cells_.begin(), cells_.end(), 0.0f);
  write_ = 0;
}

void ChorusSection::reset() TQ_NONBLOCKING {
  clear_lines();
  phase1_ = 0.0f;
  phase2_ = 0.25f;
  smoothed_mix_ = 0.0f;
}

void ChorusSection::setup(const UnitSettings& settings, double, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Chorus& c = settings.chorus;
  centre_ = 0.012f * fs_;
  const float centre2 = 0.8f * centre_;
  centres_ = Float4{centre_, centre_, centre2, centre2};
  swing_ = c.depth * 0.007f * fs_;
  offset_ = c.spread * 0.5f;
  // Picks the wrap for the whole block: a spread below 0, or of 2 and more, sends frame to
  // wrap_phase lane by lane.
  offset_wraps_once_ = offset_ >= 0.0f && offset_ < 1.0f;
  g2_ = c.voice2_level;
  increment1_ = c.rate / fs_;
  increment2_ = 1.37f * c.rate / fs_;
  mix_ = c.mix;
  // The phases run on across start-ups.
  if (start_up) {
    clear_lines();
    smoothed_mix_ = mix_;
  }
}

__attribute__((always_inline)) inline void ChorusSection::frame(float& l, float& r) TQ_NONBLOCKING {
  phase1_ = wrap_phase(phase1_ + increment1_);
  phase2_ = wrap_phase(phase2_ + increment2_);
  cells_[static_cast<size_t>(write_)] = l;
  cells_[static_cast<size_t>(size_ + write_)] = r;
  write_ = (write_ + 1) & (size_ - 1);

  // The four voices in step: voice 1 left and right, voice 2 left and right.
  const Float4 p = {phase1_, phase1_ + offset_, phase2_, phase2_ + offset_};
  // Phases lie in [0, 1], so with the offset in [0, 1) one subtraction wraps.
  const Float4 w = offset_wraps_once_ ? select4(p >= splat4(1.0f), p - splat4(1.0f), p)
                                      : Float4{wrap_phase(p[0]), wrap_phase(p[1]), wrap_phase(p[2]), wrap_phase(p[3])};
  const Float4 t = splat4(1.0f) - splat4(2.0f) * w;
  // A parabola stands in for the sine: w = 0.25 gives t = 0.5 and sweep 1, w = 0.75 gives -1, w =
  // 0 and 0.5 give 0.
  const Float4 sweep = splat4(4.0f) * t * (splat4(1.0f) - abs4(t));
  // Below 1, whole would be 0 and the read would land on the oldest cell instead of the newest.
  const Float4 d = min4(max4(centres_ + splat4(swing_) * sweep, splat4(1.0f)), limits_);
  // Read after the write: each voice is one sample shorter than its delay.
  const Int4 whole = __builtin_convertvector(d, Int4);
  const Float4 frac = d - __builtin_convertvector(whole, Float4);
  const Int4 mask = {size_ - 1, size_ - 1, size_ - 1, size_ - 1};
  // The mask also wraps negative indices: write_ 5 less 576 is -571, which becomes 1477 in a ring
  // of 2048.
  const Int4 i = (Int4{write_, write_, write_, write_} - whole) & mask;
  const Int4 at = lane_start_ + i;
  const Int4 before = lane_start_ + ((i - Int4{1, 1, 1, 1}) & mask);
  alignas(16) int32_t ia[4], ib[4];
  std::memcpy(ia, &at, sizeof ia);
  std::memcpy(ib, &before, sizeof ib);
  const float* c = cells_.data();
  const Float4 a = {c[ia[0]], c[ia[1]], c[ia[2]], c[ia[3]]};
  const Float4 b = {c[ib[0]], c[ib[1]], c[ib[2]], c[ib[3]]};
  const Float4 v = a + (b - a) * frac;
  const Float4 v1 = {v[0], v[1], 0.0f, 0.0f};
  const Float4 v2 = {v[2], v[3], 0.0f, 0.0f};
  // Dividing by the sum of the voice weights keeps the wet level independent of g2_ when both
  // voices read the same value.
  const Float4 wet = (v1 + splat4(g2_) * v2) / splat4(1.0f + g2_);

  smoothed_mix_ += (mix_ - smoothed_mix_) * 0.002f;
  const Float4 dry = {l, r, 0.0f, 0.0f};
  const Float4 out = dry + splat4(smoothed_mix_) * (wet - dry);
  l = out[0];
  r = out[1];
}

void ChorusSection::process(float& l, float& r) TQ_NONBLOCKING { frame(l, r); }

void ChorusSection::process(float* __restrict left, float* __restrict right, int32_t n) __restrict TQ_NONBLOCKING {
  for (int32_t i = 0; i < n; ++i) frame(left[i], right[i]);
}

}  // namespace mpc
