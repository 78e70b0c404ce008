// The vibrato and the tape echo through the real post chain: the vibrato's
// centre delay and its depth rise after a rest, the echo's filtered repeat
// against scipy, its time limits and its glide after a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/effects/section_fixture.h"

namespace {

using tq::test::read_effect_f32;
using tq::test::render_chain;

TEST(Vibrato, DepthZeroIsAPureDelayOf4_2Milliseconds) {
  const std::vector<float> x = read_effect_f32("input.f32");
  mpc::PostChain chain;
  chain.prepare(44100.0f);
  mpc::EffectSettings s;
  s.vibrato_on = true;
  s.vibrato_rate = 5.0f;
  s.vibrato_depth = 0.0f;
  s.vibrato_rise = 5.0f;
  const tq::test::StereoSignal got = render_chain(chain, s, x, 37);
  const auto at = [&](long i) { return i < 0 ? 0.0 : double(x[static_cast<size_t>(i)]); };
  for (size_t i = 0; i < x.size(); ++i) {
    const long n = static_cast<long>(i);
    const double want = at(n - 185) + (at(n - 186) - at(n - 185)) * 0.22;  // 185.22 samples
    ASSERT_NEAR(got.l[i], want, 2e-6) << i;
    ASSERT_EQ(got.l[i], got.r[i]) << i;
  }
}

// Delay in samples of each output frame for a rising ramp input.
std::vector<double> delays_of_ramp(const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to,
                                   double slope) {
  std::vector<double> d;
  for (size_t i = from; i < to; ++i) d.push_back((double(in[i]) - out[i]) / slope);
  return d;
}

double largest_swing(const std::vector<double>& d, size_t from, size_t to) {
  double m = 0.0;
  for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(d[i] - 185.22));
  return m;
}

// Rise 10 (1.65 s): each phrase after a rest starts without vibrato and reaches
// the full +/-3 ms (132.3 samples) after the rise time; a long rest (the silence
// count saturates) changes nothing.
TEST(Vibrato, DepthRisesAtTheStartOfEachPhrase) {
  const float fs = 44100.0f;
  const double slope = 1e-5;
  mpc::EffectSettings s;
  s.vibrato_on = true;
  s.vibrato_rate = 10.0f;
  s.vibrato_depth = 10.0f;
  s.vibrato_rise = 10.0f;
  mpc::PostChain chain;
  chain.prepare(fs);
  const size_t phrase = static_cast<size_t>(2.0f * fs);
  std::vector<float> note(phrase);
  for (size_t i = 0; i < phrase; ++i) note[i] = static_cast<float>(0.5 + slope * static_cast<double>(i));
  for (const float rest_s : {0.0f, 1.0f, 40.0f}) {
    if (rest_s > 0.0f) render_chain(chain, s, std::vector<float>(static_cast<size_t>(rest_s * fs), 0.0f), 512);
    const tq::test::StereoSignal out = render_chain(chain, s, note, 64);
    const std::vector<double> d = delays_of_ramp(note, out.l, 0, phrase, slope);
    const size_t tenth = static_cast<size_t>(0.1f * fs);
    EXPECT_LT(largest_swing(d, 400, tenth), 132.3 * 0.1 / 1.65 + 1.0) << "after a rest of " << rest_s << " s";
    EXPECT_NEAR(largest_swing(d, static_cast<size_t>(1.7f * fs), phrase), 132.3, 0.5) << "after a rest of " << rest_s;
  }
}

// Repeats 0, mix 10, "1/8" at 120 bpm: the dry signal plus one echo through the
// two low-passes and the high-pass, compared by 10 ms RMS since wow and flutter
// always move the tape a little.
TEST(TapeEcho, OneRepeatMatchesScipyByEnvelope) {
  const std::vector<float> burst = read_effect_f32("echo_burst.f32");
  const std::vector<float> want = read_effect_f32("echo_envelope.f32");
  ASSERT_EQ(want.size(), 50u);
  std::vector<float> x(22050, 0.0f);
  std::copy(burst.begin(), burst.end(), x.begin());
  mpc::PostChain chain;
  chain.prepare(44100.0f);
  mpc::EffectSettings s;
  s.echo_on = true;
  s.echo_time = 2;
  s.echo_repeats = 0.0f;
  s.echo_mix = 10.0f;
  const tq::test::StereoSignal got = render_chain(chain, s, x, 64);
  const float peak = *std::max_element(want.begin(), want.end());
  for (size_t w = 0; w < want.size(); ++w) {
    double e = 0.0;
    for (size_t i = 441 * w; i < 441 * (w + 1); ++i) e += double(got.l[i] - x[i]) * (got.l[i] - x[i]);
    const double rms = std::sqrt(e / 441.0);
    if (want[w] > 0.1f * peak) {
      EXPECT_NEAR(20.0 * std::log10(rms / want[w]), 0.0, 1.0) << "window " << w;
    } else {
      EXPECT_LT(rms, 0.15 * peak) << "window " << w;
    }
    if (w < 24) {
      EXPECT_EQ(rms, 0.0) << "window " << w;
    }
  }
  EXPECT_EQ(got.l, got.r);
}

// Index of the first echo sample of an impulse at frame 0.
size_t echo_arrival(mpc::PostChain& chain, const mpc::EffectSettings& s, double tempo, size_t frames) {
  std::vector<float> x(frames, 0.0f);
  x[0] = 0.5f;
  const tq::test::StereoSignal got = render_chain(chain, s, x, 128, tempo);
  for (size_t i = 1; i < frames; ++i) {
    if (std::fabs(got.l[i]) > 1e-6f) return i;
  }
  return frames;
}

TEST(TapeEcho, TimeFollowsTheTempoWithinItsLimits) {
  struct Case {
    int32_t choice;
    double tempo;
    double seconds;
  };
  const Case cases[] = {
      {2, 120.0, 0.25}, {0, 998.0, 0.03},  // asks for 0.015 s
      {7, 50.0, 2.0},                      // asks for 2.4 s
      {2, 0.0, 0.25},   {2, 999.0, 0.25}, {2, NAN, 0.25}, {-3, 120.0, 0.125}, {12, 120.0, 1.0},
  };
  const float fs = 48000.0f;
  for (const Case& c : cases) {
    mpc::PostChain chain;
    chain.prepare(fs);
    mpc::EffectSettings s;
    s.echo_on = true;
    s.echo_time = c.choice;
    s.echo_mix = 10.0f;
    const size_t arrival = echo_arrival(chain, s, c.tempo, static_cast<size_t>(2.2f * fs));
    // Wow and flutter move the tape by at most 0.4 ms.
    EXPECT_NEAR(static_cast<double>(arrival), c.seconds * fs, 0.0004 * fs + 2.0) << c.choice << " at " << c.tempo;
  }
}

// A reset while the echo runs clears the tape but not the active flag: the
// delay glides up from 2 samples instead of starting at its target, so the
// first echo of an impulse comes about 141 samples early (10884, not 11025).
TEST(TapeEcho, GlidesInAfterAResetWhileActive) {
  const float fs = 44100.0f;
  mpc::EffectSettings s;
  s.echo_on = true;
  s.echo_time = 2;
  s.echo_mix = 10.0f;
  for (const bool reset : {false, true}) {
    mpc::PostChain chain;
    chain.prepare(fs);
    render_chain(chain, s, std::vector<float>(4096, 0.0f));
    if (reset) chain.reset();
    const size_t arrival = echo_arrival(chain, s, 120.0, 12000);
    EXPECT_NEAR(static_cast<double>(arrival), reset ? 10884.0 : 11025.0, 0.0004 * fs + 2.0) << reset;
  }
}

}  // namespace
