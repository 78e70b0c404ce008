// The Tanh activation must equal this target's tanhf bit for bit (NaN: any NaN).
// A strided sample of all float patterns plus dense sweeps around every
// threshold of tanhf and of the expm1f it uses, through the registered
// activation and through tanh_exact at every offset of its 8/4/1-lane loops.
#include "engine/activations_tanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/activations.h"
#include "tests/support/float_bits.h"

namespace {

using namespace nam::activations;

using tq::test::from_bits;
using tq::test::to_bits;
bool same(float got, float want) { return tq::test::same_bits(got, want); }

const char* path_name(TanhPath path) { return path == TanhPath::Vector256 ? "8 lanes" : "4 lanes"; }

// The vector paths this machine has; the widest is the one the activation uses.
std::vector<TanhPath> vector_paths() {
  std::vector<TanhPath> paths;
  for (TanhPath path : {TanhPath::Vector256, TanhPath::Vector128})
    if (tanh_path_available(path)) paths.push_back(path);
  return paths;
}

// Runs `patterns` through every vector path (the widest through the registered
// Tanh activation) and counts results unequal to tanhf.
int mismatches(const std::vector<std::uint32_t>& patterns, const char* what) {
  std::vector<float> x(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) x[i] = from_bits(patterns[i]);
  int bad = 0;
  const std::vector<TanhPath> paths = vector_paths();
  for (size_t p = 0; p < paths.size(); ++p) {
    std::vector<float> y = x;
    if (p == 0)
      find_activation("Tanh")->apply(y.data(), static_cast<std::int64_t>(y.size()));
    else
      tanh_exact_on(paths[p], y.data(), static_cast<std::int64_t>(y.size()));
    for (size_t i = 0; i < x.size(); ++i) {
      const float want = tanhf(x[i]);
      if (!same(y[i], want)) {
        if (++bad <= 10)
          ADD_FAILURE() << what << " (" << path_name(paths[p]) << "): x=" << std::hexfloat << x[i] << " (0x" << std::hex
                        << patterns[i] << ") got " << std::hexfloat << y[i] << " want " << want;
      }
    }
  }
  return bad;
}

// Patterns from `centre - half` to `centre + half` of one magnitude, both signs.
void sweep(std::vector<std::uint32_t>& out, std::uint32_t centre, std::uint32_t half) {
  const std::uint32_t lo = centre > half ? centre - half : 0;
  const std::uint32_t hi = centre + half < 0x7fffffffu ? centre + half : 0x7fffffffu;
  for (std::uint32_t u = lo; u <= hi; ++u) {
    out.push_back(u);
    out.push_back(u | 0x80000000u);
  }
}

TEST(ActivationTanh, StridedPatternsEqualTanhf) {
  for (TanhPath path : vector_paths()) std::printf("checking the %s path\n", path_name(path));
  std::vector<std::uint32_t> patterns;
  for (std::uint64_t u = 0; u <= 0xffffffffu; u += 65537) patterns.push_back(static_cast<std::uint32_t>(u));
  EXPECT_EQ(mismatches(patterns, "strided"), 0);
}

TEST(ActivationTanh, ThresholdRegionsEqualTanhf) {
  struct Region {
    const char* name;
    std::uint32_t centre, half;
  };
  // Centres are magnitudes of x; expm1f sees 2|x| (or -2|x|), so its thresholds
  // are halved here.
  const Region regions[] = {
      {"zero and smallest subnormals", 0x00000000u, 4096},
      {"subnormal/normal boundary", 0x00800000u, 4096},
      {"largest subnormals", 0x007fffffu, 64},
      {"2^-55 (tiny)", 0x24000000u, 8192},
      {"expm1 2^-25 cut (x = 2^-26)", 0x32800000u, 8192},
      {"2^-12", 0x39800000u, 8192},
      {"expm1 0.5 ln2 cut (x = 0.25 ln2)", 0x3e317218u, 8192},
      {"0.5 ln2", 0x3eb17218u, 4096},
      {"expm1 1.5 ln2 cut (x = 0.75 ln2)", 0x3f051592u, 8192},
      {"ln2", 0x3f317218u, 4096},
      {"1 (branch change)", 0x3f800000u, 8192},
      {"k = 23 (x = 11.25 ln2)", 0x40f98d99u, 4096},
      {"k = 57 (x = 28.25 ln2)", 0x419ca2e5u, 4096},
      {"9.01 (tanhf reaches 1)", 0x41102cb3u, 8192},
      {"16 (the lanes clamp |x| there)", 0x41800000u, 8192},
      {"22 (saturation)", 0x41b00000u, 8192},
      {"88", 0x42b00000u, 1024},
      {"88.72 (expf overflow)", 0x42b17218u, 1024},
      {"largest finite", 0x7f7fffffu, 1024},
      {"inf and NaNs above it", 0x7f800000u, 1024},
      {"quiet NaN", 0x7fc00000u, 256},
      {"top NaN", 0x7fffffffu, 16},
      // Quotients a reciprocal-based division once rounded wrongly.
      {"hard quotient 2^-24", 0x33800001u, 256},
      {"hard quotient 1.5e-6", 0x35c7ae14u, 256},
      {"hard quotient 0.333", 0x3eaa3666u, 256},
      {"hard quotient 0.92", 0x3f6b619au, 256},
      {"hard quotient 1.0016", 0x3f80339eu, 256},
  };
  for (const auto& r : regions) {
    std::vector<std::uint32_t> patterns;
    sweep(patterns, r.centre, r.half);
    EXPECT_EQ(mismatches(patterns, r.name), 0) << r.name;
  }
  // Every rounding boundary of expm1f's k = (int)(2|x|/ln2 + 0.5) that tanhf
  // reaches: 2|x| = (j - 0.5) ln2 for j = 1..63.
  std::vector<std::uint32_t> patterns;
  for (int j = 1; j <= 63; ++j) sweep(patterns, to_bits((static_cast<float>(j) - 0.5f) * 0.34657359f), 512);
  EXPECT_EQ(mismatches(patterns, "k boundaries"), 0);
}

TEST(ActivationTanh, EveryLengthAndOffsetOfTheLaneLoops) {
  // A row of awkward values processed as arrays of every length from 0 to 19 at
  // every start offset, on every path (an unavailable one falls back to the
  // narrower) and through tanh_exact itself: each element must come out as
  // tanhf gives it on its own.
  const float inf = INFINITY;
  const std::vector<float> values = {0.0f,     -0.0f,     1e-40f,  -2.8e-17f,    1.5e-8f,    -3e-4f,
                                     0.17328f, -0.34657f, 0.5198f, -0.99999994f, 1.0f,       -1.0000001f,
                                     3.7f,     -7.8f,     11.0f,   -19.6f,       21.999998f, 22.0f,
                                     -88.7f,   inf,       -inf,    NAN,          3.4e38f};
  for (size_t start = 0; start < values.size(); ++start) {
    for (size_t len = 0; start + len <= values.size() && len < 20; ++len) {
      for (int path = 0; path < 4; ++path) {
        std::vector<float> y(values.begin() + static_cast<std::ptrdiff_t>(start),
                             values.begin() + static_cast<std::ptrdiff_t>(start + len));
        if (path == 3)
          tanh_exact(y.data(), static_cast<std::int64_t>(len));
        else
          tanh_exact_on(static_cast<TanhPath>(path), y.data(), static_cast<std::int64_t>(len));
        for (size_t i = 0; i < len; ++i)
          EXPECT_TRUE(same(y[i], tanhf(values[start + i])))
              << "path " << path << " start " << start << " len " << len << " i " << i;
      }
    }
  }
  float untouched = 0.5f;
  tanh_exact(&untouched, 0);
  tanh_exact(&untouched, -3);
  tanh_exact_on(TanhPath::Vector128, &untouched, -1);
  EXPECT_EQ(untouched, 0.5f);
}

}  // namespace
