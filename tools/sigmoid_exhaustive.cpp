// Compares nam::lstm::sigmoid_exact with 1 / (expf(-x) + 1) over every 32-bit
// float pattern (NaNs compare as "both NaN") and prints mismatches (up to a
// limit) and the total. Exit status 0 only when nothing differs.
//   sigmoid-exhaustive [threads]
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

#include "engine/lstm_gates.h"

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::printf("vector path: %s, threads: %u\n", nam::lstm::sigmoid_vector_available() ? "yes" : "no", threads);
  constexpr std::uint32_t kBlock = 1u << 16;
  std::atomic<std::uint32_t> next_block{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::mutex print_mutex;
  int printed = 0;
  auto worker = [&] {
    std::vector<float> in(kBlock), out(kBlock);
    for (;;) {
      const std::uint32_t block = next_block.fetch_add(1);
      if (block >= (1u << 16)) break;
      for (std::uint32_t i = 0; i < kBlock; ++i) {
        const std::uint32_t u = (block << 16) + i;
        std::memcpy(&in[i], &u, sizeof u);
      }
      out = in;
      nam::lstm::sigmoid_exact(out.data(), 5);  // odd offsets too, so every loop runs
      nam::lstm::sigmoid_exact(out.data() + 5, static_cast<int>(kBlock) - 5);
      std::uint64_t bad = 0;
      for (std::uint32_t i = 0; i < kBlock; ++i) {
        const float want = 1.0f / (std::exp(-in[i]) + 1.0f);
        std::uint32_t w, g;
        std::memcpy(&w, &want, sizeof w);
        std::memcpy(&g, &out[i], sizeof g);
        if ((std::isnan(want) && std::isnan(out[i])) || w == g) continue;
        ++bad;
        std::lock_guard<std::mutex> lock(print_mutex);
        if (printed++ < 50)
          std::printf("MISMATCH x=%a (0x%08" PRIx32 ") got %a want %a\n", static_cast<double>(in[i]), (block << 16) + i,
                      static_cast<double>(out[i]), static_cast<double>(want));
      }
      mismatches += bad;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& th : pool) th.join();
  std::printf("checked 4294967296 patterns, mismatches %" PRIu64 "\n", mismatches.load());
  return mismatches.load() == 0 ? 0 : 1;
}
