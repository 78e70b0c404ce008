// Compares every path of nam::activations::tanh_exact this machine can run with
// the C library's tanhf over every 32-bit float pattern (NaNs compare as "both
// NaN"), and prints mismatches (up to a limit) and the totals per path. Exit
// status 0 only when nothing differs.
//   tanh-exhaustive [threads]
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/activations_tanh.h"
#include "tools/exhaustive_check.h"

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  using nam::activations::TanhPath;
  bool all_equal = true;
  for (TanhPath path : {TanhPath::Vector256, TanhPath::Vector128}) {
    const char* name = path == TanhPath::Vector256 ? "8 lanes (AVX2)" : "4 lanes (SSE2/NEON)";
    if (!nam::activations::tanh_path_available(path)) {
      std::printf("%s: not available here\n", name);
      continue;
    }
    std::printf("%s, threads: %u\n", name, threads);
    const std::uint64_t mismatches = tq::count_exhaustive_mismatches(
        threads, [path](float* x, std::int64_t n) { nam::activations::tanh_exact_on(path, x, n); },
        [](float x) { return tanhf(x); });
    std::printf("%s: checked 4294967296 patterns, mismatches %" PRIu64 "\n", name, mismatches);
    if (mismatches != 0) all_equal = false;
  }
  return all_equal ? 0 : 1;
}
