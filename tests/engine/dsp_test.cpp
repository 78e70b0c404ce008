/*
 * Tests the behaviour that the DSP base class gives every model: prewarming in chunks, the default
 * process, Reset, metadata and the per-thread prewarm default. ProbeDSP stands in for a model and
 * logs the calls it receives, so the prewarm and Reset tests can compare exact call sequences. The
 * other tests use the base class directly.
 */
#include "engine/dsp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every process call; output sample t of call c on channel ch is
// 1000 * c + t + 0.25 * ch, so a capture names the call and frame it came from.
class ProbeDSP : public nam::DSP {
 public:
  // The records are reserved up front: process runs as audio-thread code.
  ProbeDSP(int in, int out, int prewarm) : nam::DSP(in, out, 48000.0), prewarm_(prewarm) {
    calls.reserve(16);
    first_inputs.reserve(32);
  }
  void process(double** input, double** output, int num_frames) override {
    // The call is logged before the output is written, which is why the output formula subtracts 1
    // to get a zero-based call index.
    calls.push_back(num_frames);
    for (int ch = 0; ch < in_channels(); ++ch)
      for (int t = 0; t < num_frames; ++t)
        if (input[ch][t] != input[ch][0]) constant_input = false;
    // Values are appended channel by channel, so entry i belongs to channel i % in_channels().
    // This reads frame 0 and therefore needs at least one frame.
    for (int ch = 0; ch < in_channels(); ++ch) first_inputs.push_back(input[ch][0]);
    for (int ch = 0; ch < out_channels(); ++ch)
      for (int t = 0; t < num_frames; ++t) output[ch][t] = 1000.0 * (calls.size() - 1) + t + 0.25 * ch;
  }
  int prewarm_samples() override { return prewarm_; }
  // Logs the request and still forwards it, because the base class must know the size to choose
  // its chunk length.
  void set_max_buffer_size(int size) override {
    sizes_set.push_back(size);
    nam::DSP::set_max_buffer_size(size);
  }

  std::vector<int> calls;
  std::vector<int> sizes_set;
  std::vector<double> first_inputs;
  bool constant_input = true;

 private:
  int prewarm_;
};

TEST(DSP, BasePrewarmRunsWholeChunks) {
  struct Case {
    const char* name;
    int in, out, prewarm_samples, max_buffer_size;  // max_buffer_size 0: never set
    bool captures;
    std::vector<double> seeds;
    std::vector<int> expected_calls;
    std::vector<double> expected_captures;
  };
  // Sample counts round up to whole chunks: 10000 samples at 4096 take three calls, and the
  // capture is the last frame of call 2, 2000 + 4095. With nothing to prewarm, asking for captures
  // still forces one call of a single frame. A negative size is run as chunks of 1.
  const Case cases[] = {
      {"no samples, no captures", 1, 1, 0, 512, false, {}, {}, {}},
      {"no samples, captures", 1, 2, 0, 512, true, {}, {1}, {0.0, 0.25}},
      {"negative samples, captures", 1, 1, -5, 512, true, {}, {1}, {0.0}},
      {"three chunks", 1, 1, 10000, 4096, true, {}, {4096, 4096, 4096}, {2000.0 + 4095}},
      {"unset size becomes 4096", 1, 1, 10000, 0, true, {}, {4096, 4096, 4096}, {2000.0 + 4095}},
      {"exact fit", 1, 1, 64, 64, true, {}, {64}, {63.0}},
      {"size 1", 1, 1, 3, 1, true, {}, {1, 1, 1}, {2000.0}},
      {"negative size", 1, 1, 2, -3, true, {}, {1, 1}, {1000.0}},
      {"seeded two inputs", 2, 1, 100, 64, true, {0.5, -0.25}, {64, 64}, {1063.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeDSP dsp(c.in, c.out, c.prewarm_samples);
    if (c.max_buffer_size != 0) dsp.set_max_buffer_size(c.max_buffer_size);
    // Drops the size set by the test itself, so what remains was set by the prewarm.
    dsp.sizes_set.clear();
    // The probe never outputs a negative value, so a -1 left behind means that a capture was not
    // written.
    std::vector<double> captures(static_cast<size_t>(c.out), -1.0);
    dsp.prewarm_with_buffers(c.seeds.empty() ? nullptr : c.seeds.data(), c.captures ? captures.data() : nullptr);
    EXPECT_EQ(dsp.calls, c.expected_calls);
    EXPECT_EQ(dsp.sizes_set, c.max_buffer_size == 0 ? std::vector<int>{4096} : std::vector<int>{});
    if (c.captures) {
      EXPECT_EQ(captures, c.expected_captures);
    }
    EXPECT_TRUE(dsp.constant_input);
    // With seeds 0.5 and -0.25 over two calls the log reads 0.5, -0.25, 0.5, -0.25. Null seeds
    // must arrive as silence.
    for (size_t i = 0; i < dsp.first_inputs.size(); ++i)
      EXPECT_EQ(dsp.first_inputs[i], c.seeds.empty() ? 0.0 : c.seeds[i % c.seeds.size()]);
  }
  // prewarm() is the seedless, captureless form.
  ProbeDSP quiet(1, 1, 0);
  quiet.prewarm();
  EXPECT_TRUE(quiet.calls.empty());
  ProbeDSP busy(1, 1, 5);
  busy.set_max_buffer_size(4);
  busy.prewarm();
  // Five samples in chunks of 4 run 8 frames; the last chunk is not shortened.
  EXPECT_EQ(busy.calls, (std::vector<int>{4, 4}));
}

TEST(DSP, BaseProcessCopiesSharedChannelsAndZeroesTheRest) {
  struct Case {
    int in, out;
    std::vector<std::vector<double>> expected;
  };
  const Case cases[] = {
      {1, 2, {{1, 2, 3}, {0, 0, 0}}},
      {2, 1, {{1, 2, 3}}},
      {2, 2, {{1, 2, 3}, {4, 5, 6}}},
  };
  for (const auto& c : cases) {
    nam::DSP dsp(c.in, c.out, -1.0);
    // Two input channels are supplied even to a one-input model. In the 1->2 case the second
    // output must be zeros, not the 4, 5, 6 lying in the unused channel.
    std::vector<std::vector<double>> in = {{1, 2, 3}, {4, 5, 6}};
    // Prefilled with 9 so that an output channel left untouched differs from one that was zeroed.
    std::vector<std::vector<double>> out(static_cast<size_t>(c.out), std::vector<double>(3, 9.0));
    std::vector<double*> ip = {in[0].data(), in[1].data()}, op;
    for (auto& o : out) op.push_back(o.data());
    dsp.process(ip.data(), op.data(), 3);
    EXPECT_EQ(out, c.expected) << c.in << "->" << c.out;
  }
}

TEST(DSP, ResetRecordsRateSizesAndPrewarmsOnlyWhenAsked) {
  for (const bool prewarm : {false, true}) {
    ProbeDSP dsp(1, 1, 100);
    dsp.set_prewarm_on_reset(prewarm);
    EXPECT_FALSE(dsp.has_external_sample_rate());
    dsp.Reset(48000.0, 512);
    EXPECT_TRUE(dsp.has_external_sample_rate());
    EXPECT_EQ(dsp.external_sample_rate(), 48000.0);
    EXPECT_EQ(dsp.max_buffer_size(), 512);
    // A prewarm of 100 samples fits in one chunk, which runs at the full 512 frames.
    EXPECT_EQ(dsp.calls, prewarm ? std::vector<int>{512} : std::vector<int>{});
  }
}

TEST(DSP, ConstructionAndMetadata) {
  for (const auto& counts : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {-1, 2}}) {
    try {
      nam::DSP dsp(counts.first, counts.second, 48000.0);
      ADD_FAILURE() << "accepted " << counts.first << "," << counts.second;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Channel counts must be positive");
    }
  }
  nam::DSP dsp(1, 2, -1.0);
  EXPECT_EQ(dsp.expected_sample_rate(), -1.0);
  // Zero means that no size was set yet, the state in which a prewarm falls back to 4096.
  EXPECT_EQ(dsp.max_buffer_size(), 0);
  EXPECT_FALSE(dsp.prewarm_is_exact());
  EXPECT_FALSE(dsp.adapts_to_sample_rate());
  EXPECT_FALSE(dsp.has_loudness());
  try {
    dsp.get_loudness();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
  }
  dsp.set_loudness(-18.123456789012345);
  // All the digits must survive, so loudness has to be held as a double.
  EXPECT_EQ(dsp.get_loudness(), -18.123456789012345);
  dsp.set_input_level(0.1);
  dsp.set_output_level(12.3);
  EXPECT_TRUE(dsp.has_input_level() && dsp.has_output_level());
  EXPECT_EQ(dsp.input_level(), 0.1f);
  // Levels are held as floats, and 0.1f widened to double is not 0.1.
  EXPECT_NE(static_cast<double>(dsp.input_level()), 0.1);
  EXPECT_EQ(dsp.output_level(), 12.3f);
}

TEST(DSP, DefaultPrewarmOnResetIsPerThreadAndRestoredAfterAThrow) {
  EXPECT_TRUE(nam::default_prewarm_on_reset());
  EXPECT_TRUE(nam::DSP(1, 1, 1.0).prewarm_on_reset());
  try {
    nam::ScopedDefaultPrewarmOnReset off(false);
    EXPECT_FALSE(nam::DSP(1, 1, 1.0).prewarm_on_reset());
    bool other_thread = false;
    // The new thread must see the default true while this one has it off. It reports through a
    // flag that is read after join, so the two threads do not race.
    std::thread([&] {
      other_thread = nam::default_prewarm_on_reset() && nam::DSP(1, 1, 1.0).prewarm_on_reset();
    }).join();
    EXPECT_TRUE(other_thread);
    {
      nam::ScopedDefaultPrewarmOnReset on(true);
      EXPECT_TRUE(nam::default_prewarm_on_reset());
    }
    // The inner guard must restore the value it found, false, and not simply set true.
    EXPECT_FALSE(nam::default_prewarm_on_reset());
    // Unwinding destroys the outer guard, so the check after the handler proves that the default
    // comes back even when model creation fails.
    throw std::runtime_error("model creation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(nam::default_prewarm_on_reset());
}

}  // namespace
