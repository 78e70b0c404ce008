// The DC blocker's pole: 0.995 up to 48 kHz, 0.995^(48000 / rate) above, as the
// float numpy rounds that double to (bit patterns below).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plugin/dc_blocker.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// The last three are rates where the power taken in float lands one step off.
TEST(DcBlocker, PoleFollowsTheHostRateAbove48k) {
  struct Case {
    double rate;
    uint32_t pole;
  };
  const Case cases[] = {{1.0, 0x3f7eb852},      {22050.0, 0x3f7eb852},  {44100.0, 0x3f7eb852},  {48000.0, 0x3f7eb852},
                        {48001.0, 0x3f7eb854},  {88200.0, 0x3f7f4d78},  {96000.0, 0x3f7f5bf4},  {176400.0, 0x3f7fa6ac},
                        {192000.0, 0x3f7faded}, {384000.0, 0x3f7fd6f3}, {768000.0, 0x3f7feb79}, {51989.0, 0x3f7ed167},
                        {82896.0, 0x3f7f420f},  {107821.0, 0x3f7f6deb}};
  mpc::DcBlocker dc;
  EXPECT_EQ(bits(dc.pole()), 0x3f7eb852u);  // 0.995f before any prepare
  for (const Case& c : cases) {
    dc.prepare(c.rate);
    EXPECT_EQ(bits(dc.pole()), c.pole) << c.rate;
  }
}

}  // namespace
