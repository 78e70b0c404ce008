#include "tests/support/realtime_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using tq::test::RealtimeScope;

// The allocation counter is what the audio-thread tests rely on: make sure it sees
// operator new, the malloc family and frees, and only on the scoped thread.
TEST(RealtimeScope, CountsHeapOperationsOnItsOwnThread) {
  if (!tq::test::counts_heap_operations()) GTEST_SKIP() << "sanitizer build: RealtimeSanitizer checks instead";
  long seen = 0;
  std::thread other;
  {
    RealtimeScope scope;
    EXPECT_EQ(scope.heap_operations(), 0);
    other = std::thread([] {});  // the thread object itself allocates here
    seen = scope.heap_operations();
  }
  other.join();
  EXPECT_GT(seen, 0);

  RealtimeScope scope;
  volatile int sink = 0;
  for (int i = 0; i < 100; ++i) sink = sink + i;
  EXPECT_EQ(scope.heap_operations(), 0);
}

TEST(RealtimeScope, SeesMallocFamilyAndNew) {
  if (!tq::test::counts_heap_operations()) GTEST_SKIP() << "sanitizer build";
  void* a = nullptr;
  int* b = nullptr;
  long ops = 0;
  {
    RealtimeScope scope;
    a = std::malloc(64);
    b = new int(3);
    // Keep the compiler from folding the pairs away.
    asm volatile("" : : "g"(a), "g"(b) : "memory");
    delete b;
    std::free(a);
    ops = scope.heap_operations();
  }
  EXPECT_EQ(ops, 4);
}
