#pragma once
// Runs a vector function over every 32-bit float pattern on several threads and
// compares each result with a scalar reference bit for bit (NaNs compare as "both
// NaN"); prints the first mismatches and answers how many there were.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tq {

// run(data, n) works in place on n floats; it is called at an odd offset and
// length too, so that every lane loop of the code under test runs.
template <typename Run, typename Reference>
std::uint64_t count_exhaustive_mismatches(unsigned threads, Run run, Reference reference) {
  constexpr std::uint32_t kBlock = 1u << 16;  // one block per high half-word
  std::atomic<std::uint32_t> next_block{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::mutex print_mutex;
  int printed = 0;
  const auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  auto worker = [&] {
    std::vector<float> in(kBlock), out(kBlock);
    for (;;) {
      const std::uint32_t block = next_block.fetch_add(1);
      if (block >= (1u << 16)) break;
      const std::uint32_t base = block << 16;
      for (std::uint32_t i = 0; i < kBlock; ++i) {
        const std::uint32_t u = base + i;
        std::memcpy(&in[i], &u, sizeof u);
      }
      out = in;
      run(out.data(), 5);
      run(out.data() + 5, static_cast<std::int64_t>(kBlock) - 5);
      std::uint64_t bad = 0;
      for (std::uint32_t i = 0; i < kBlock; ++i) {
        const float want = reference(in[i]);
        const float got = out[i];
        if ((std::isnan(want) && std::isnan(got)) || bits(want) == bits(got)) continue;
        ++bad;
        std::lock_guard<std::mutex> lock(print_mutex);
        if (printed < 50) {
          ++printed;
          std::printf("MISMATCH x=%a (0x%08" PRIx32 ") got %a (0x%08" PRIx32 ") want %a (0x%08" PRIx32 ")\n",
                      static_cast<double>(in[i]), base + i, static_cast<double>(got), bits(got),
                      static_cast<double>(want), bits(want));
        }
      }
      mismatches += bad;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < (threads == 0 ? 1 : threads); ++t) pool.emplace_back(worker);
  for (auto& th : pool) th.join();
  return mismatches.load();
}

}  // namespace tq
