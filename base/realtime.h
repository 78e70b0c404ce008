#pragma once
// TQ_NONBLOCKING marks functions that run on the audio thread. Under
// RealtimeSanitizer builds (clang, -fsanitize=realtime) it becomes
// [[clang::nonblocking]], so allocation, locking or blocking inside aborts.
// It is a function-type attribute: write it after the parameter list,
//   void process(float* x, int n) TQ_NONBLOCKING;
#if defined(TQ_RTSAN) && defined(__clang__)
#define TQ_NONBLOCKING [[clang::nonblocking]]
#else
#define TQ_NONBLOCKING
#endif
