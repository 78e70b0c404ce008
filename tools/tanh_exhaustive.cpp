// Compares every path of nam::activations::tanh_exact this machine can run with
// the C library's tanhf over every 32-bit float pattern (NaNs compare as "both
// NaN"), and prints mismatches (up to a limit) and the totals per path. Exit
// status 0 only when nothing differs.
//   tanh-exhaustive [threads]
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/activations_tanh.h"

namespace {

float from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
std::uint32_t to_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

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

    constexpr std::uint32_t kBlock = 1u << 16;  // one block per high half-word
    std::atomic<std::uint32_t> next_block{0};
    std::atomic<std::uint64_t> mismatches{0}, checked{0};
    std::mutex print_mutex;
    int printed = 0;

    auto worker = [&] {
      std::vector<float> in(kBlock), out(kBlock);
      for (;;) {
        const std::uint32_t block = next_block.fetch_add(1);
        if (block >= (1u << 16)) break;
        const std::uint32_t base = block << 16;
        for (std::uint32_t i = 0; i < kBlock; ++i) in[i] = out[i] = from_bits(base + i);
        // Odd offsets and lengths too, so the 8-, 4- and 1-element loops all run.
        nam::activations::tanh_exact_on(path, out.data(), 5);
        nam::activations::tanh_exact_on(path, out.data() + 5, static_cast<std::int64_t>(kBlock) - 5);
        std::uint64_t bad = 0;
        for (std::uint32_t i = 0; i < kBlock; ++i) {
          const float want = tanhf(in[i]);
          const float got = out[i];
          const bool same = (std::isnan(want) && std::isnan(got)) || to_bits(want) == to_bits(got);
          if (!same) {
            ++bad;
            std::lock_guard<std::mutex> lock(print_mutex);
            if (printed < 50) {
              ++printed;
              std::printf("MISMATCH x=%a (0x%08" PRIx32 ") got %a (0x%08" PRIx32 ") want %a (0x%08" PRIx32 ")\n",
                          static_cast<double>(in[i]), base + i, static_cast<double>(got), to_bits(got),
                          static_cast<double>(want), to_bits(want));
            }
          }
        }
        mismatches += bad;
        checked += kBlock;
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& th : pool) th.join();
    std::printf("%s: checked %" PRIu64 " patterns, mismatches %" PRIu64 "\n", name, checked.load(), mismatches.load());
    if (mismatches.load() != 0) all_equal = false;
  }
  return all_equal ? 0 : 1;
}
