/*
 * Turns a note length and the tempo into a delay in samples, then runs a stereo feedback loop
 * around two rings. In each frame the glided time picks the read point, the two reads are
 * cross-mixed, filtered and saturated, and the result is written back with the new input. A
 * start-up in setup empties the loop and jumps to the targets, so nothing glides in from old
 * values.
 */
#include "plugin/effects/delay_section.h"

#include <algorithm>
#include <cmath>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/effect_settings.h"
#include "plugin/effects/float4.h"

namespace mpc {

void DelaySection::prepare(float fs) {
  if (std::isfinite(fs) && fs > 0.0f) fs_ = fs;
  const int32_t a = line_samples(2.05, fs_);
  left_.prepare(a + 10, a + 8);
  right_.prepare(a + 10, a + 8);
  max_read_ = static_cast<float>(left_.max_delay());
  reset();
}

void DelaySection::reset() TQ_NONBLOCKING {
  left_.clear();
  right_.clear();
  hp_ = lp_ = splat4(0.0f);
  time_ = -1.0f;
  mix_ = 0.0f;
}

void DelaySection::setup(const UnitSettings& settings, double tempo, bool start_up) TQ_NONBLOCKING {
  const UnitSettings::Delay& s = settings.delay;
  const int32_t note = std::min(std::max(s.note, 0), kNumNoteValues - 1);
  const float beats = static_cast<float>(kNoteValues[note].beats);
  // A tempo outside 1 to 999, or NaN, fails the test and counts as 120.
  const float bpm = tempo > 1.0 && tempo < 999.0 ? static_cast<float>(tempo) : 120.0f;
  // At 48 kHz and 120 bpm, 1/8 is 0.5 beats and gives 12000 samples; 2/1 would need 192000 and is
  // cut to 98405.
  const float d = fs_ * beats * 60.0f / bpm;
  target_ = d < 2.0f ? 2.0f : std::min(d, static_cast<float>(left_.max_delay() - 2));
  feedback_ = std::min(std::max(s.feedback, 0.0f), 0.92f);
  cross_ = s.cross;
  kh_ = one_pole_coef(s.highpass, fs_);
  kl_ = one_pole_coef(s.lowpass, fs_);
  mix_target_ = s.mix;
  if (start_up) {
    left_.clear();
    right_.clear();
    hp_ = lp_ = splat4(0.0f);
    time_ = target_;
    mix_ = mix_target_;
  }
}

__attribute__((always_inline)) inline void DelaySection::frame(float& l, float& r) TQ_NONBLOCKING {
  time_ += (target_ - time_) * 0.0008f;
  // Both lines have the same size, so one limit serves both channels.
  const float d = std::min(std::max(time_, 1.0f), max_read_);
  const float tl = left_.read(d);
  const float tr = right_.read(d);

  const float fl = (1.0f - cross_) * tl + cross_ * tr;
  const float fr = (1.0f - cross_) * tr + cross_ * tl;
  const Float4 f = {fl, fr, 0.0f, 0.0f};
  hp_ = flush4(hp_ + splat4(kh_) * (f - hp_));
  // hp_ is already updated here, so f - hp_ is this frame's high-passed signal.
  lp_ = flush4(lp_ + splat4(kl_) * ((f - hp_) - lp_));
  const Float4 back = pade_tanh4(lp_);

  left_.write(l + feedback_ * back[0]);
  right_.write((1.0f - cross_) * r + feedback_ * back[1]);

  mix_ += (mix_target_ - mix_) * 0.002f;
  // The raw reads go out, so filters and saturation colour an echo only from its second pass.
  l = l + mix_ * (tl - l);
  r = r + mix_ * (tr - r);
}

void DelaySection::process(float& l, float& r) TQ_NONBLOCKING { frame(l, r); }

void DelaySection::process(float* __restrict left, float* __restrict right, int32_t n) __restrict TQ_NONBLOCKING {
  for (int32_t i = 0; i < n; ++i) frame(left[i], right[i]);
}

}  // namespace mpc
