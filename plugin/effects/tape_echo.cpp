#include "plugin/effects/tape_echo.h"

#include <algorithm>

#include "plugin/effects/effect_math.h"
#include "plugin/effects/float4.h"

namespace mpc {

namespace {

float clamp01(float v) TQ_NONBLOCKING { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

void TapeEcho::prepare(float fs) {
  fs_ = fs;
  const int32_t a = line_samples(2.1, fs);
  line_.prepare(a + 10, a + 8);
  lowpass_k_ = one_pole_coef(std::min(0.45f * fs, 3200.0f), fs);
  highpass_k_ = one_pole_coef(140.0f, fs);
  reset();
}

void TapeEcho::reset() TQ_NONBLOCKING {
  line_.clear();
  lp1_ = lp2_ = hp_ = 0.0f;
  wow_ = flutter_ = 0.0f;
  smoothed_mix_ = 0.0f;
  // An echo already running glides in from the shortest delay.
  smoothed_delay_ = -1.0f;
}

void TapeEcho::process(float* left, float* right, int32_t n, const EffectSettings& s, double tempo) TQ_NONBLOCKING {
  if (!s.echo_on) {
    active_ = false;
    return;
  }
  const float beats = static_cast<float>(kNoteValues[time_choice_note(s.echo_time)].beats);
  const float bpm = tempo > 1.0 && tempo < 999.0 ? static_cast<float>(tempo) : 120.0f;
  const float d = std::min(std::max(fs_ * beats * 60.0f / bpm, 0.03f * fs_), 2.0f * fs_);
  const float mix = clamp01(s.echo_mix * 0.1f);
  const float feedback = 0.92f * clamp01(s.echo_repeats * 0.1f);
  if (!active_) {
    line_.clear();
    lp1_ = lp2_ = hp_ = 0.0f;
    smoothed_mix_ = mix;
    smoothed_delay_ = d;
    active_ = true;
  }
  const float wow_step = 0.6f / fs_;
  const float flutter_step = 7.3f / fs_;
  const float ms = fs_ * 0.001f;
  const float hi = static_cast<float>(line_.max_delay());

  // The memories live in locals over the block: the stores to the buffers
  // would otherwise make the compiler reload them every frame.
  float wow = wow_, flutter = flutter_, smoothed_mix = smoothed_mix_, smoothed_delay = smoothed_delay_;
  float lp1 = lp1_, lp2 = lp2_, hp = hp_;
  for (int32_t i = 0; i < n; ++i) {
    wow += wow_step;
    if (wow >= 1.0f) wow -= 1.0f;
    flutter += flutter_step;
    if (flutter >= 1.0f) flutter -= 1.0f;
    smoothed_mix += (mix - smoothed_mix) * 0.002f;
    smoothed_delay += (d - smoothed_delay) * 0.0004f;
    // Both phases lie in [0, 1), where tri needs no wrap: one shape in two lanes.
    const Float4 t = splat4(1.0f) - splat4(2.0f) * Float4{wow, flutter, 0.0f, 0.0f};
    const Float4 shape = splat4(4.0f) * t * (splat4(1.0f) - abs4(t));
    const float wobble = 0.35f * shape[0] + 0.05f * shape[1];
    const float delay = std::min(std::max(ms * wobble + smoothed_delay, 2.0f), hi);

    const float v = line_.read(delay);
    // The filter states are flushed so a silent tail ends at 0, not in subnormals.
    lp1 = flush(lp1 + lowpass_k_ * (v - lp1));
    lp2 = flush(lp2 + lowpass_k_ * (lp1 - lp2));
    hp = flush(hp + highpass_k_ * (lp2 - hp));
    const float w = lp2 - hp;
    const float f = flush(0.77f * pade_tanh(feedback * w * 1.3f));
    const float l = left[i];
    const float r = right[i];
    line_.write((l + r) * 0.5f + f);
    left[i] = l + smoothed_mix * w;
    right[i] = r + smoothed_mix * w;
  }
  wow_ = wow, flutter_ = flutter, smoothed_mix_ = smoothed_mix, smoothed_delay_ = smoothed_delay;
  lp1_ = lp1, lp2_ = lp2, hp_ = hp;
}

}  // namespace mpc
