#include <gtest/gtest.h>

#include <vector>

#include "plugin/effect_record.h"
#include "tests/plugin/plugin_base_fixture.h"
#include "tests/support/realtime_scope.h"

using tq::test::TestHost;
using tq::test::TestPlugin;

namespace {

TestPlugin* g_made = nullptr;
mpc::Plugin* make_test_plugin() { return g_made = new TestPlugin(); }

struct Stereo {
  explicit Stereo(int32_t frames) : l(frames, 0.5f), r(frames, -0.5f), ol(frames, 9.0f), orr(frames, 9.0f) {}
  std::vector<float> l, r, ol, orr;
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
};

// processReplacing after resume: the whole audio path without a heap operation,
// in flush-to-zero mode, with the host's time information.
TEST(VstProcess, AudioPathIsRealtimeSafe) {
  TestHost::clear();
  vst2::TimeInfo time{};
  time.tempo = 140.0;
  time.flags = vst2::kVstTempoValid;
  TestHost::time = &time;
  vst2::Effect* e = mpc::create_effect(&TestHost::callback, &make_test_plugin);
  ASSERT_NE(e, nullptr);
  TestPlugin& p = *g_made;
  e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, vst2::effSetBlockSize, 0, 64, nullptr, 0.0f);
  e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  Stereo io(64);
  // Hosts send a block's MIDI through the dispatcher on the audio thread, just
  // before processReplacing.
  vst2::MidiEventRecord notes[2] = {};
  for (auto& n : notes) {
    n.type = vst2::kVstMidiType;
    n.byteSize = sizeof(n);
    n.midiData[0] = static_cast<char>(0x90);
    n.midiData[1] = 60;
    n.midiData[2] = 100;
  }
  vst2::Events events{};
  events.numEvents = 2;
  events.events[0] = reinterpret_cast<vst2::Event*>(&notes[0]);
  events.events[1] = reinterpret_cast<vst2::Event*>(&notes[1]);
  e->setParameter(e, tq::test::kGain, 0.3f);  // a host thread writes between blocks
  const uintptr_t mode_before = mpc::FlushToZeroScope::read_mode();
  long heap = 0;
  {
    tq::test::RealtimeScope rt;
    for (int block = 0; block < 8; ++block) {
      if (block == 7) e->dispatcher(e, vst2::effProcessEvents, 0, 0, &events, 0.0f);
      e->processReplacing(e, io.ins, io.outs, block == 7 ? 17 : 64);
      (void)e->getParameter(e, tq::test::kGain);
    }
    heap = rt.heap_operations();
  }
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(heap, 0);
  }
  EXPECT_EQ(p.process_calls, 8);
  EXPECT_EQ(p.prepare_calls, 1) << "prepared by resume, not again on the audio thread";
  EXPECT_EQ(p.last_frames, 17);
  EXPECT_EQ(p.last_events, 2);
  EXPECT_TRUE(p.last_has_time);
  EXPECT_EQ(p.last_tempo, 140.0);
  EXPECT_EQ(p.last_mode & mpc::FlushToZeroScope::kFlushBits, mpc::FlushToZeroScope::kFlushBits);
  EXPECT_EQ(mpc::FlushToZeroScope::read_mode() & mpc::FlushToZeroScope::kFlushBits, mode_before & mpc::FlushToZeroScope::kFlushBits);
  EXPECT_EQ(io.ol[0], 1.5f);
  EXPECT_EQ(io.orr[0], 0.5f);
  EXPECT_EQ(TestHost::count(vst2::audioMasterGetTime), 8);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

TEST(VstProcess, EmptyBlocksAndHugeBlocks) {
  TestHost::clear();
  vst2::Effect* e = mpc::create_effect(nullptr, &make_test_plugin);
  ASSERT_NE(e, nullptr);
  TestPlugin& p = *g_made;
  Stereo io(4);
  for (int32_t frames : {0, -1, -100000}) e->processReplacing(e, io.ins, io.outs, frames);
  EXPECT_EQ(p.process_calls, 0);
  EXPECT_FALSE(p.prepared);
  // Without a host callback there is no time information: tempo 120.
  e->processReplacing(e, io.ins, io.outs, 4);
  EXPECT_EQ(p.process_calls, 1);
  EXPECT_FALSE(p.last_has_time);
  EXPECT_EQ(p.last_tempo, 120.0);
  EXPECT_EQ(p.prepared_block, 128) << "prepared on demand with the stored block size";
  // A block size request beyond the bound sizes for the bound only.
  e->dispatcher(e, vst2::effSetBlockSize, 0, intptr_t{1} << 30, nullptr, 0.0f);
  e->processReplacing(e, io.ins, io.outs, 4);
  EXPECT_EQ(p.prepared_block, mpc::kMaxBlockSize);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
