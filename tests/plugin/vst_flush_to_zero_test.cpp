/*
 * Checks that FlushToZeroScope turns the thread's flush-to-zero bits on when built and puts back
 * the mode it found when destroyed, both by reading the mode and by multiplying into the denormal
 * range.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "plugin/flush_to_zero.h"

using mpc::FlushToZeroScope;

namespace {

// Read through volatile globals, so the arithmetic happens at run time.
volatile float g_a, g_b;
float multiply(float a, float b) {
  g_a = a;
  g_b = b;
  return g_a * g_b;
}

TEST(FlushToZero, FlushesInsideAndRestoresOnExit) {
  const uintptr_t before = FlushToZeroScope::read_mode();
  ASSERT_NE(FlushToZeroScope::kFlushBits, 0u) << "no flush-to-zero control for this target";
  ASSERT_EQ(before & FlushToZeroScope::kFlushBits, 0u) << "test threads start in IEEE mode";
  const float tiny = FLT_MIN;  // smallest normal number
  // FLT_MIN is 2^-126, so a quarter of it is 2^-128, which only a denormal can hold: above zero in
  // IEEE mode, zero when flushed.
  EXPECT_GT(multiply(tiny, 0.25f), 0.0f) << "denormal result outside the scope";
  {
    FlushToZeroScope scope;
    EXPECT_EQ(FlushToZeroScope::read_mode() & FlushToZeroScope::kFlushBits, FlushToZeroScope::kFlushBits);
    EXPECT_EQ(multiply(tiny, 0.25f), 0.0f) << "a denormal result is flushed";
    {
      FlushToZeroScope nested;
      EXPECT_EQ(multiply(tiny, 0.5f), 0.0f);
    }
    EXPECT_EQ(FlushToZeroScope::read_mode() & FlushToZeroScope::kFlushBits, FlushToZeroScope::kFlushBits)
        << "a nested scope restores the outer mode, not IEEE";
  }
  EXPECT_EQ(FlushToZeroScope::read_mode() & FlushToZeroScope::kFlushBits, 0u);
  EXPECT_GT(multiply(tiny, 0.25f), 0.0f);
}

TEST(FlushToZero, KeepsAModeTheCallerAlreadySet) {
  const uintptr_t before = FlushToZeroScope::read_mode();
  // With the bits set beforehand, a destructor that simply cleared them would fail the next check.
  FlushToZeroScope::write_mode(before | FlushToZeroScope::kFlushBits);
  { FlushToZeroScope scope; }
  EXPECT_EQ(FlushToZeroScope::read_mode() & FlushToZeroScope::kFlushBits, FlushToZeroScope::kFlushBits);
  // Leaves the thread's mode as it was found for whatever runs next.
  FlushToZeroScope::write_mode(before);
}

}  // namespace
