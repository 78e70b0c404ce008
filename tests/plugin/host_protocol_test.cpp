// The built tonequarry.so driven the way demanding hosts and plugin validators drive
// a VST 2.x effect: every rate and block size, rate and size changes with and without
// suspend, processing before resume, in-place and separate buffers, every program,
// chunk round trips, random values with display/parse round trips, a second thread
// writing parameters while audio runs, and many instances.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2.h"
#include "tests/plugin/plugin_library.h"
#include "tests/support/realtime_scope.h"
#include "tests/support/test_paths.h"

namespace {

// Answers the version query with 2400 and everything else with 0, so the plugin has to run with a
// host that offers no further service.
intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// Loaded on first use and shared by all tests here. It stays loaded until the program ends, so
// each effect opened from it is closed first.
const tq::test::PluginLibrary& library() {
  static tq::test::PluginLibrary lib;
  return lib;
}

// Owns one open effect and closes it through effClose. Copying it would close the same effect
// twice, and call() needs a non-null e.
struct Fx {
  Fx() : e(library().open(&host)) {}
  ~Fx() {
    if (e) call(vst2::effClose);
  }
  intptr_t call(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
  }
  std::string text(int32_t op, int32_t index) {
    char buf[256] = {};
    call(op, index, 0, buf);
    return buf;
  }
  // The plugin hands out a pointer to its own memory and returns the size. The bytes are copied at
  // once so that later calls to the effect cannot change a saved chunk.
  std::vector<uint8_t> chunk() {
    void* data = nullptr;
    const intptr_t n = call(vst2::effGetChunk, 0, 0, &data);
    const auto* b = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(b, b + n);
  }
  vst2::Effect* e;
};

// Fills the block with noise, processes it and checks every output sample.
struct Block {
  // n is the capacity, and run() must not be given more frames than that. out and kept are copied
  // from in, which works because in is declared first.
  explicit Block(size_t n) : in{std::vector<float>(n), std::vector<float>(n)}, out(in), kept(in) {}
  void run(Fx& fx, int32_t n, std::mt19937& rng, bool in_place = false) {
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto& ch : in)
      for (int32_t i = 0; i < n; ++i) ch[i] = noise(rng);
    // Whole channels are copied, not just n frames, because the check at the end compares the full
    // vectors. Copying into existing storage keeps the heap count of the threaded test free of the
    // test's own work.
    for (size_t c = 0; c < 2; ++c) std::copy(in[c].begin(), in[c].end(), kept[c].begin());
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    fx.e->processReplacing(fx.e, ins, in_place ? ins : outs, n);
    const auto& result = in_place ? in : out;
    for (const auto& ch : result) {
      for (int32_t i = 0; i < n; ++i) {
        const float v = ch[i];
        ASSERT_TRUE(std::isfinite(v)) << i;
        // The constant is the smallest normal float. Exact zero is allowed, anything between the
        // two is not.
        ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f) << "subnormal at " << i;
        ASSERT_LE(std::fabs(v), 1.0f);
      }
    }
    // When processing in place the input buffers hold the output, so they are expected to change.
    if (!in_place) {
      ASSERT_EQ(in, kept) << "input overwritten";
    }
  }
  std::vector<std::vector<float>> in, out, kept;  // no allocation while running
};

class HostProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!library().ok()) GTEST_SKIP() << library().error();
  }
  // The seed is fixed and each test gets a new fixture, so a failure comes back with the same
  // noise.
  std::mt19937 rng{1234};
};

TEST_F(HostProtocol, RatesAndBlockSizes) {
  std::vector<int32_t> sizes{1, 64, 128, 256, 512, 1024, 37, 1000};
  if (tq::test::emulated()) sizes = {1, 128, 1024, 37};
  Block block(2048);
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (const int32_t size : sizes) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(size));
      Fx fx;
      ASSERT_NE(fx.e, nullptr);
      fx.call(vst2::effOpen);
      fx.call(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
      fx.call(vst2::effSetBlockSize, 0, size);
      fx.call(vst2::effMainsChanged, 0, 1);
      // Single-sample blocks stop after 64 frames to keep the number of calls low. Other sizes run
      // until at least 2048 frames are done: a size of 1000 takes three blocks.
      const int32_t frames = size == 1 ? 64 : 2048;
      for (int32_t done = 0; done < frames; done += size) block.run(fx, size, rng);
      block.run(fx, std::max(1, size / 3), rng);  // a shorter block
      fx.call(vst2::effMainsChanged, 0, 0);
    }
  }
}

// Rate and block-size changes, suspended and not, and processing before any resume.
TEST_F(HostProtocol, ChangesWithAndWithoutSuspend) {
  Block block(4096);
  Fx fx;
  block.run(fx, 300, rng);  // before any resume: prepares on demand
  struct Step {
    double rate;
    int32_t size;
    bool suspend;
  };
  // The steps without suspend change rate and size on a running effect, and the next block must
  // still come out finite and in range.
  const Step steps[] = {
      {48000, 64, true}, {96000, 1024, false}, {44100, 17, true}, {48000, 4096, false}, {96000, 1, true}};
  for (const Step& s : steps) {
    if (s.suspend) fx.call(vst2::effMainsChanged, 0, 0);
    fx.call(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(s.rate));
    fx.call(vst2::effSetBlockSize, 0, s.size);
    if (s.suspend) fx.call(vst2::effMainsChanged, 0, 1);
    block.run(fx, s.size, rng);
    block.run(fx, s.size, rng, true);
    // A size of 17 gives 51 frames and 1024 gives 3072. The limit is the capacity of the buffers,
    // so the step of 4096 repeats its own size.
    block.run(fx, std::min(4096, s.size * 3), rng);  // longer than announced
  }
}

TEST_F(HostProtocol, ProgramsChunksAndValueTexts) {
  Block block(256);
  Fx a;
  a.call(vst2::effMainsChanged, 0, 1);
  const int32_t programs = a.e->numPrograms, params = a.e->numParams;
  ASSERT_EQ(programs, 8);
  ASSERT_EQ(params, 54);
  for (int32_t p = 0; p < programs; ++p) {
    a.call(vst2::effSetProgram, 0, p);
    EXPECT_EQ(a.call(vst2::effGetProgram), p);
    block.run(a, 256, rng);
    const std::vector<uint8_t> first = a.chunk();
    // b is a new instance, so everything it returns must have come from the chunk.
    Fx b;
    ASSERT_EQ(b.call(vst2::effSetChunk, 0, static_cast<intptr_t>(first.size()), const_cast<uint8_t*>(first.data())), 1);
    const std::vector<uint8_t> second = b.chunk();
    EXPECT_EQ(second, first) << "program " << p;
    // A second generation: saving and restoring once more must not make the state drift.
    Fx c;
    c.call(vst2::effSetChunk, 0, static_cast<intptr_t>(second.size()), const_cast<uint8_t*>(second.data()));
    EXPECT_EQ(c.chunk(), second);
    for (int32_t i = 0; i < params; ++i) EXPECT_EQ(b.e->getParameter(b.e, i), a.e->getParameter(a.e, i));
    block.run(b, 256, rng);
  }
  // Random values: what is shown parses back to what is shown.
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int rounds = tq::test::emulated() ? 2 : 10;
  for (int r = 0; r < rounds; ++r) {
    for (int32_t i = 0; i < params; ++i) {
      a.e->setParameter(a.e, i, unit(rng));
      const std::string shown = a.text(vst2::effGetParamDisplay, i);
      // The dispatcher takes a plain void pointer, so the text goes in as a writable copy with its
      // own terminator.
      std::vector<char> typed(shown.begin(), shown.end());
      typed.push_back('\0');
      ASSERT_EQ(a.call(vst2::effString2Parameter, i, 0, typed.data()), 1) << i << " '" << shown << "'";
      // Texts are compared, not values, since the display rounds: a knob at 3.14159 shows "3.1"
      // and is then set to 3.1.
      EXPECT_EQ(a.text(vst2::effGetParamDisplay, i), shown) << i;
    }
    block.run(a, 256, rng);
    const std::vector<uint8_t> saved = a.chunk();
    Fx b;
    b.call(vst2::effSetChunk, 0, static_cast<intptr_t>(saved.size()), const_cast<uint8_t*>(saved.data()));
    EXPECT_EQ(b.chunk(), saved);
  }
}

// setParameter from a second thread while the audio thread processes.
TEST_F(HostProtocol, ParametersFromAnotherThreadWhileProcessing) {
  Fx fx;
  fx.call(vst2::effSetBlockSize, 0, 128);
  fx.call(vst2::effMainsChanged, 0, 1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The thread has its own generator because the fixture's rng is in use on the audio side at
    // the same time.
    std::mt19937 r(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    while (!stop.load()) {
      for (int32_t i = 0; i < fx.e->numParams; ++i) fx.e->setParameter(fx.e, i, unit(r));
      (void)fx.e->getParameter(fx.e, 2);
    }
  });
  // Allocated before the scope below opens, so that its vectors are not counted.
  Block block(128);
  const int blocks = tq::test::emulated() ? 50 : 400;
  {
    tq::test::RealtimeScope scope;
    for (int b = 0; b < blocks; ++b) block.run(fx, 128, rng);
    if (tq::test::counts_heap_operations()) {
      EXPECT_LE(scope.heap_operations(), 0);
    }
  }
  // The writer loops until it sees this flag, so it must be set before the join. A failed check in
  // run() returns only from run(), so this point is still reached.
  stop = true;
  writer.join();
}

// The count above is only worth something if it sees the library's own allocations.
TEST_F(HostProtocol, HeapCountSeesTheLibrary) {
  if (!tq::test::counts_heap_operations()) GTEST_SKIP() << "sanitizer build: RealtimeSanitizer checks instead";
  Fx fx;
  const char* text = nullptr;
  // Opened after the instance exists, so the allocations counted come from the call below and not
  // from creating the effect.
  tq::test::RealtimeScope scope;
  fx.call(vst2::effVendorSpecific, vst2::fourcc('M', 'P', 'c', 's'), 1, &text);  // builds the descriptor
  EXPECT_GT(scope.heap_operations(), 0);
}

TEST_F(HostProtocol, HundredInstances) {
  std::vector<vst2::Effect*> open;
  // All hundred are open at the same time, so state wrongly shared between instances has a chance
  // to show.
  for (int i = 0; i < 100; ++i) {
    open.push_back(library().open(&host));
    ASSERT_NE(open.back(), nullptr);
  }
  Block block(64);
  for (vst2::Effect* e : open) {
    e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    // The instances run one after another and can share these buffers. The input is silence, and
    // the output is not checked.
    float* ins[2] = {block.in[0].data(), block.in[1].data()};
    float* outs[2] = {block.out[0].data(), block.out[1].data()};
    e->processReplacing(e, ins, outs, 64);
  }
  for (vst2::Effect* e : open) e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
