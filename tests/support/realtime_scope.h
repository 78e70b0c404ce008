#pragma once
// A stretch of code that must behave like the audio thread: no heap allocation or
// release. Inside the scope every operator new/delete and malloc-family call made
// by the current thread is counted; under RealtimeSanitizer the thread is also
// marked real-time, so any allocation, lock or blocking call aborts the test.

namespace tq::test {

class RealtimeScope {
 public:
  RealtimeScope();
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;

  // Heap operations seen on this thread since the scope opened.
  long heap_operations() const;

 private:
  long start_;
};

// Heap operations this thread has made inside any RealtimeScope so far.
long realtime_heap_operations();

// True when heap operations are counted by this build (sanitizer builds replace
// the allocator themselves and rely on RealtimeSanitizer instead).
bool counts_heap_operations();

}  // namespace tq::test
