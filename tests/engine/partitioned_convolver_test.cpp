// The partitioned FFT convolver: its plan, and its output against a plain
// double-precision direct convolution at every profile boundary, for several
// host block sizes and channel layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/linear.h"
#include "engine/partitioned_convolver.h"
#include "tests/engine/ir_reference.h"

namespace {

using nam::linear::LinearImplementation;
using nam::linear::PartitionedConvolver;
using tq::test::Signal;

// Expected plan for one response length. In the rows below, each level starts where the previous
// one ends, at offset + block * partitions: {128, 128, 3} covers taps 128 to 512, so the next
// offset is 512. A new row has to keep that chain unbroken.
struct PlanCase {
  int taps;
  int head;
  int ring;
  std::vector<PartitionedConvolver::LevelInfo> levels;  // offset, block, partitions
};

// The last level takes just enough whole partitions to cover the response: for 48000 taps 8192 +
// 10 * 4096 = 49152, while nine partitions would end at 45056. One more tap moves the plan to an
// 8192 block. The expected ring is four times the largest block (4 * 4096 = 16384), or four times
// the head when there is no level (4 * 100 = 400).
TEST(PartitionedConvolverPlan, LevelsFollowTheProfile) {
  const std::vector<PlanCase> cases = {
      {100, 100, 400, {}},  // no longer than the head: no level
      {600, 128, 1024, {{128, 128, 3}, {512, 256, 1}}},
      {2048, 128, 2048, {{128, 128, 3}, {512, 256, 2}, {1024, 512, 2}}},
      {48000,
       64,
       16384,
       {{64, 64, 3}, {256, 128, 2}, {512, 256, 2}, {1024, 512, 2}, {2048, 1024, 2}, {4096, 2048, 2}, {8192, 4096, 10}}},
      {48001,
       64,
       32768,
       {{64, 64, 3},
        {256, 128, 2},
        {512, 256, 2},
        {1024, 512, 2},
        {2048, 1024, 2},
        {4096, 2048, 2},
        {8192, 4096, 2},
        {16384, 8192, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("taps " + std::to_string(c.taps));
    PartitionedConvolver conv;
    // The expectations depend on the response length alone, so constant taps will do.
    conv.build({std::vector<float>(static_cast<size_t>(c.taps), 0.5f)}, 1, 1);
    EXPECT_EQ(conv.head_length(), c.head);
    EXPECT_EQ(conv.ring_length(), c.ring);
    const auto levels = conv.levels();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(levels.size(), c.levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(levels[i].offset, c.levels[i].offset) << "level " << i;
      EXPECT_EQ(levels[i].block, c.levels[i].block) << "level " << i;
      EXPECT_EQ(levels[i].partitions, c.levels[i].partitions) << "level " << i;
    }
  }
}

// 1024 taps is the last length run directly and 1025 the first that selects the FFT. The largest
// int checks that the block size stays capped at 8192 for an extreme length.
TEST(PartitionedConvolverPlan, AutomaticChoiceSwitchesAbove1024Taps) {
  EXPECT_EQ(nam::linear::convolution_profile(1024).selects, LinearImplementation::direct);
  EXPECT_EQ(nam::linear::convolution_profile(1025).selects, LinearImplementation::partitioned_fft);
  EXPECT_EQ(nam::linear::convolution_profile(2147483647).largest_block, 8192);
}

struct Layout {
  int in, out;
};

struct AccuracyCase {
  int taps;
  std::vector<int> blocks;  // 0 stands for one block longer than the ring
  std::vector<Layout> layouts;
};

// Lengths mostly come in pairs such as 2048 and 2049, one on each side of a boundary, so that an
// off-by-one in the plan shows up as wrong output.
std::vector<AccuracyCase> accuracy_cases() {
  const std::vector<Layout> mono = {{1, 1}};
  const std::vector<Layout> all = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
#if defined(__arm__) || defined(__aarch64__)
  // Emulated Arm runs about thirty times slower: the boundaries that change the
  // plan, fewer blocks and no very long response.
  return {{1024, {7, 1000}, all}, {1025, {128}, mono},  {2048, {128}, mono}, {2049, {1, 128, 0}, all},
          {4096, {128}, mono},    {4097, {128}, mono},  {8192, {128}, mono}, {8193, {7, 0}, mono},
          {48000, {128}, mono},   {48001, {1000}, mono}};
#else
  return {{1024, {1, 7, 128, 1000, 1500}, all},
          {1025, {128}, mono},
          {2048, {128}, mono},
          {2049, {1, 7, 128, 1000, 0}, all},
          {4096, {128}, mono},
          {4097, {128}, mono},
          {8192, {128}, mono},
          {8193, {1, 7, 128, 1000, 0}, all},
          {48000, {128}, mono},
          {48001, {7, 128, 1000}, {{1, 1}, {1, 2}}},
          {240001, {128}, mono}};
#endif
}

TEST(PartitionedConvolverOutput, MatchesDirectConvolutionForEveryBlockSizeAndLayout) {
  for (const auto& c : accuracy_cases()) {
    for (const Layout& layout : c.layouts) {
      // One convolution runs per pair. Equal channel counts share a single response, so 2/2 has
      // two pairs and one response; 1/2 feeds one input through two responses, and 2/1 sums two
      // filtered inputs into one output. The index choices in the reference loop below follow the
      // same mapping.
      const int pairs = std::max(layout.in, layout.out);
      const int responses = layout.in == layout.out ? 1 : pairs;
      std::vector<float> weights;
      std::vector<std::vector<float>> h;
      for (int r = 0; r < responses; ++r) {
        // Each response gets its own seed, so swapping two of them would change the output.
        h.push_back(tq::test::decaying_noise(static_cast<size_t>(c.taps), 100u + static_cast<uint32_t>(r)));
        weights.insert(weights.end(), h.back().begin(), h.back().end());
      }
      // Longer than the response, so its last tap also contributes to the compared output.
      const size_t frames = static_cast<size_t>(c.taps) + (c.taps > 8192 ? 20000 : 6000);
      std::vector<Signal> in;
      for (int ch = 0; ch < layout.in; ++ch)
        in.push_back(tq::test::burst_and_impulses(frames, 1500, 48, 7u + static_cast<uint32_t>(ch)));
      std::vector<Signal> ref(static_cast<size_t>(layout.out), Signal(frames, 0.0));
      for (int i = 0; i < pairs; ++i)
        tq::test::add_convolution(in[layout.in == 1 ? 0 : i], h[responses == 1 ? 0 : i], ref[layout.out == 1 ? 0 : i]);

      std::vector<Signal> first;
      for (int block : c.blocks) {
        // A new model per block size keeps the history of one run out of the next.
        nam::Linear model(layout.in, layout.out, c.taps, false, weights, LinearImplementation::automatic, -1.0);
        const int ring = model.engine() ? model.engine()->ring_length() : 0;
        // One frame more than the ring holds is the smallest block that cannot fit in it at once.
        const int n = block == 0 ? ring + 1 : block;
        SCOPED_TRACE("taps " + std::to_string(c.taps) + " layout " + std::to_string(layout.in) + "/" +
                     std::to_string(layout.out) + " block " + std::to_string(n));
        ASSERT_EQ(model.effective_implementation(),
                  c.taps > 1024 ? LinearImplementation::partitioned_fft : LinearImplementation::direct);
        model.Reset(48000.0, n);
        const auto out = tq::test::run_in_blocks(model, in, n);
        for (int o = 0; o < layout.out; ++o) {
          // The tolerance is relative to the reference peak: with a peak of 0.5 the largest
          // allowed error is 1e-6.
          const double scale = tq::test::max_abs(ref[o]);
          EXPECT_LE(tq::test::max_abs_diff(out[o], ref[o]), 2e-6 * scale) << "output " << o;
          // Block boundaries only regroup the same float operations.
          if (!first.empty()) {
            EXPECT_EQ(tq::test::max_abs_diff(out[o], first[o]), 0.0) << "output " << o;
          }
        }
        // The first block size becomes the exact baseline for the later ones.
        if (first.empty()) first = out;
      }
    }
  }
}

// A response no longer than the head is convolved directly, so the output must
// equal the direct implementation's bit for bit whatever the block size (this
// covers the head's vector groups and its tails of fewer than four outputs and
// eight taps).
TEST(PartitionedConvolverOutput, HeadEqualsTheDirectDotProduct) {
  // 5 taps is less than one group of eight, 100 leaves a tail of four and 128 divides evenly. A
  // block of 203 leaves three outputs after fifty groups of four.
  for (int taps : {5, 100, 128}) {
    for (int block : {1, 7, 64, 203}) {
      SCOPED_TRACE("taps " + std::to_string(taps) + " block " + std::to_string(block));
      const std::vector<float> h = tq::test::decaying_noise(static_cast<size_t>(taps), 11u);
      const std::vector<Signal> in = {tq::test::burst_and_impulses(3000, 700, 16, 5u)};
      nam::Linear direct(1, 1, taps, false, h, LinearImplementation::direct, -1.0);
      nam::Linear fft(1, 1, taps, false, h, LinearImplementation::partitioned_fft, -1.0);
      // Both checks guard the premise: the FFT engine is really in use, and it has no level, so
      // the whole response lies in the head.
      ASSERT_NE(fft.engine(), nullptr);
      ASSERT_TRUE(fft.engine()->levels().empty());
      direct.Reset(48000.0, block);
      fft.Reset(48000.0, block);
      EXPECT_EQ(tq::test::max_abs_diff(tq::test::run_in_blocks(fft, in, block)[0],
                                       tq::test::run_in_blocks(direct, in, block)[0]),
                0.0);
    }
  }
}

}  // namespace
