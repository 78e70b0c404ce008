#include "tests/support/realtime_scope.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(TQ_RTSAN)
#include <sanitizer/rtsan_interface.h>
// Exported by the RealtimeSanitizer runtime but not declared in its public header.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

#if defined(TQ_ASAN) || defined(TQ_TSAN) || defined(TQ_RTSAN)
#define TQ_COUNT_HEAP 0
#else
#define TQ_COUNT_HEAP 1
#endif

namespace {
thread_local int g_depth = 0;
thread_local long g_count = 0;
#if TQ_COUNT_HEAP
inline void note() {
  if (g_depth > 0) ++g_count;
}
#endif
}  // namespace

namespace tq::test {

RealtimeScope::RealtimeScope() : start_(g_count) {
  ++g_depth;
#if defined(TQ_RTSAN)
  __rtsan_realtime_enter();
#endif
}

RealtimeScope::~RealtimeScope() {
#if defined(TQ_RTSAN)
  __rtsan_realtime_exit();
#endif
  --g_depth;
}

long RealtimeScope::heap_operations() const { return g_count - start_; }
long realtime_heap_operations() { return g_count; }
bool counts_heap_operations() { return TQ_COUNT_HEAP != 0; }

}  // namespace tq::test

#if TQ_COUNT_HEAP
// glibc lets a program replace the malloc family; forward to its own allocator.
// The replacements must be exported (the tree builds with hidden visibility) so
// that libstdc++'s operator new and a dlopen'ed library call them too.
#define TQ_REPLACE __attribute__((visibility("default")))
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

TQ_REPLACE void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
TQ_REPLACE void* calloc(size_t a, size_t b) {
  note();
  return __libc_calloc(a, b);
}
TQ_REPLACE void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
TQ_REPLACE void free(void* p) {
  if (p) note();
  __libc_free(p);
}
TQ_REPLACE void* memalign(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
TQ_REPLACE void* aligned_alloc(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
TQ_REPLACE int posix_memalign(void** out, size_t a, size_t n) {
  note();
  void* p = __libc_memalign(a, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#undef TQ_REPLACE
#endif
