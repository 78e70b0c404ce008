// Compares nam::lstm::sigmoid_exact with 1 / (expf(-x) + 1) over every 32-bit
// float pattern (NaNs compare as "both NaN") and prints mismatches (up to a
// limit) and the total. Exit status 0 only when nothing differs.
//   sigmoid-exhaustive [threads]
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/lstm_gates.h"
#include "tools/exhaustive_check.h"

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::printf("vector path: %s, threads: %u\n", nam::lstm::sigmoid_vector_available() ? "yes" : "no", threads);
  const std::uint64_t mismatches = tq::count_exhaustive_mismatches(
      threads, [](float* x, std::int64_t n) { nam::lstm::sigmoid_exact(x, static_cast<int>(n)); },
      [](float x) { return 1.0f / (std::exp(-x) + 1.0f); });
  std::printf("checked 4294967296 patterns, mismatches %" PRIu64 "\n", mismatches);
  return mismatches == 0 ? 0 : 1;
}
