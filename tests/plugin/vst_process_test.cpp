/*
 * Drives a TestPlugin through the effect record as a host would and checks what reaches it and
 * what comes back. Each test builds an effect with create_effect, sends settings through the
 * dispatcher, runs processReplacing and then reads the values the plugin recorded. The plugin is
 * reached through g_made and the host side through the static members of TestHost, so tests clear
 * the host first and read both before sending effClose. Several tests leave out the resume on
 * purpose, to see the plugin prepared from within the audio callback.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plugin/effect_record.h"
#include "tests/plugin/plugin_base_fixture.h"
#include "tests/support/realtime_scope.h"

using tq::test::TestHost;
using tq::test::TestPlugin;

namespace {

// The factory passed to create_effect returns the plugin only to the base, so this global keeps a
// way to reach it. It names the plugin made last and is not to be used after that effect's
// effClose.
TestPlugin* g_made = nullptr;
mpc::Plugin* make_test_plugin() { return g_made = new TestPlugin(); }

// Buffers for one block. Inputs are 0.5 and -0.5; outputs start at 9 so that an untouched sample
// can be told from a cleared or written one. The pointer arrays must stay declared after the
// vectors they point into, and a copy would still point at the original's buffers.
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
  // Allocated before the scope below, which counts heap operations.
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
  // Copied out of the scope so that the checks, which may allocate themselves, run after counting
  // has ended.
  long heap = 0;
  {
    tq::test::RealtimeScope rt;
    for (int block = 0; block < 8; ++block) {
      // The plugin keeps only the values of its latest call, so the last block is made different:
      // two events and 17 frames instead of 64.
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
  // The callback must hand the thread back in the mode it had before the first block.
  EXPECT_EQ(mpc::FlushToZeroScope::read_mode() & mpc::FlushToZeroScope::kFlushBits,
            mode_before & mpc::FlushToZeroScope::kFlushBits);
  // Each output is its input plus 1: 0.5 gives 1.5 and -0.5 gives 0.5.
  EXPECT_EQ(io.ol[0], 1.5f);
  EXPECT_EQ(io.orr[0], 0.5f);
  // One time query for each of the eight blocks.
  EXPECT_EQ(TestHost::count(vst2::audioMasterGetTime), 8);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

TEST(VstProcess, EmptyBlocksAndHugeBlocks) {
  TestHost::clear();
  vst2::Effect* e = mpc::create_effect(nullptr, &make_test_plugin);
  ASSERT_NE(e, nullptr);
  TestPlugin& p = *g_made;
  Stereo io(4);
  // A frame count of zero or less must return before the plugin is either prepared or run.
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
  // The request was 2^30 frames, yet the plugin must end up prepared for kMaxBlockSize.
  e->processReplacing(e, io.ins, io.outs, 4);
  EXPECT_EQ(p.prepared_block, mpc::kMaxBlockSize);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// The host's time information as the block sees it: each part only when its flag
// says it is valid, the transport bits one by one, and the stand-ins without an answer.
TEST(VstProcess, TimeInformationReachesTheBlock) {
  vst2::TimeInfo time{};
  time.samplePos = 12345.0;
  time.ppqPos = 17.5;
  time.tempo = 93.0;
  time.barStartPos = 16.0;
  time.cycleStartPos = 8.0;
  time.cycleEndPos = 24.0;
  time.timeSigNumerator = 7;
  time.timeSigDenominator = 8;
  constexpr int32_t kAllValid = vst2::kVstPpqPosValid | vst2::kVstTempoValid | vst2::kVstBarsValid |
                                vst2::kVstCyclePosValid | vst2::kVstTimeSigValid;
  // One host answer and the context expected from it. With "tempo only", 93 gets through while the
  // 7/8 signature is replaced by 4/4.
  struct Case {
    const char* what;
    bool answer;
    int32_t flags;
    bool playing, recording, cycle_active;
    double tempo, ppq, bar, cycle_start, cycle_end;
    int32_t numerator, denominator;
    double sample_position;
  } cases[] = {
      {"everything valid", true, kAllValid | vst2::kVstTransportPlaying, true, false, false, 93, 17.5, 16, 8, 24, 7, 8,
       12345},
      {"nothing valid", true, 0, false, false, false, 120, 0, 0, 0, 0, 4, 4, 12345},
      {"recording", true, vst2::kVstTransportRecording, false, true, false, 120, 0, 0, 0, 0, 4, 4, 12345},
      {"cycle active", true, vst2::kVstTransportCycleActive, false, false, true, 120, 0, 0, 0, 0, 4, 4, 12345},
      {"tempo only", true, vst2::kVstTempoValid, false, false, false, 93, 0, 0, 0, 0, 4, 4, 12345},
      {"no answer", false, kAllValid, false, false, false, 120, 0, 0, 0, 0, 4, 4, 0},
  };
  for (const Case& c : cases) {
    // Clearing in every round keeps the count of time queries below at one, and a new effect
    // carries nothing over from the previous case.
    TestHost::clear();
    vst2::Effect* e = mpc::create_effect(&TestHost::callback, &make_test_plugin);
    ASSERT_NE(e, nullptr);
    time.flags = c.flags;
    TestHost::time = c.answer ? &time : nullptr;
    Stereo io(16);
    e->processReplacing(e, io.ins, io.outs, 16);
    // A reference into the plugin, so effClose has to wait until the last check.
    const mpc::ProcessContext& got = g_made->last_context;
    EXPECT_EQ(got.has_time_info, c.answer) << c.what;
    EXPECT_EQ(got.playing, c.playing) << c.what;
    EXPECT_EQ(got.recording, c.recording) << c.what;
    EXPECT_EQ(got.cycle_active, c.cycle_active) << c.what;
    // The "no answer" case still lists all flags, so the expected validity must also depend on
    // there being an answer.
    EXPECT_EQ(got.tempo_valid, c.answer && (c.flags & vst2::kVstTempoValid) != 0) << c.what;
    EXPECT_EQ(got.ppq_valid, c.answer && (c.flags & vst2::kVstPpqPosValid) != 0) << c.what;
    EXPECT_EQ(got.tempo, c.tempo) << c.what;
    EXPECT_EQ(got.ppq_position, c.ppq) << c.what;
    EXPECT_EQ(got.bar_start, c.bar) << c.what;
    EXPECT_EQ(got.cycle_start, c.cycle_start) << c.what;
    EXPECT_EQ(got.cycle_end, c.cycle_end) << c.what;
    EXPECT_EQ(got.time_sig_numerator, c.numerator) << c.what;
    EXPECT_EQ(got.time_sig_denominator, c.denominator) << c.what;
    EXPECT_EQ(got.sample_position, c.sample_position) << c.what;
    // Fatal on failure, since the next line takes the last element of the recorded calls, which
    // must not be empty.
    ASSERT_EQ(TestHost::count(vst2::audioMasterGetTime), 1) << c.what;
    // The value sent with the request is the same in every case; it cannot depend on flags the
    // host has yet to return.
    EXPECT_EQ(TestHost::calls.back().value, 0x3E00) << c.what;
    e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
  }
}

// Before process the base clears every output that is not also an input; after it,
// a plugin's output gain scales every output.
TEST(VstProcess, OutputsAreClearedUnlessInPlaceAndScaledByTheOutputGain) {
  TestHost::clear();
  vst2::Effect* e = mpc::create_effect(nullptr, &make_test_plugin);
  ASSERT_NE(e, nullptr);
  TestPlugin& p = *g_made;
  // With the plugin writing nothing, the outputs show exactly what the base did to them before
  // process.
  p.write_outputs = false;
  struct Case {
    const char* what;
    bool first_is_right_input, first_is_null;
    float first, second;  // outputs afterwards (preset to 9)
  } cases[] = {
      {"separate outputs", false, false, 0.0f, 0.0f},
      {"first output is the right input", true, false, -0.5f, 0.0f},
      {"first output missing", false, true, 9.0f, 0.0f},
  };
  for (const Case& c : cases) {
    Stereo io(8);
    // In the second case the left output is the right input's buffer, so the base has to compare
    // an output with both inputs, not just the one of its own channel. In the third, ol is never
    // handed over and keeps its 9.
    float* outs[2] = {c.first_is_null ? nullptr : c.first_is_right_input ? io.r.data() : io.ol.data(), io.orr.data()};
    e->processReplacing(e, io.ins, outs, 8);
    // Index 7 is the last of the 8 frames, so clearing only part of the block would fail.
    EXPECT_EQ(c.first_is_right_input ? io.r[7] : io.ol[7], c.first) << c.what;
    EXPECT_EQ(io.orr[7], c.second) << c.what;
    EXPECT_EQ(io.l[7], 0.5f) << c.what;
  }
  p.write_outputs = true;
  // The plugin's own 1.5 and 0.5 are halved after process to 0.75 and 0.25.
  p.gain = 0.5f;
  Stereo io(8);
  e->processReplacing(e, io.ins, io.outs, 8);
  EXPECT_EQ(io.ol[7], 0.75f);
  EXPECT_EQ(io.orr[7], 0.25f);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// A block longer than the stored block size raises it without preparing again.
TEST(VstProcess, LongerBlockRaisesTheStoredBlockSize) {
  TestHost::clear();
  vst2::Effect* e = mpc::create_effect(nullptr, &make_test_plugin);
  ASSERT_NE(e, nullptr);
  TestPlugin& p = *g_made;
  e->dispatcher(e, vst2::effSetBlockSize, 0, 64, nullptr, 0.0f);
  e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  Stereo io(100);
  // The 100-frame block raises the stored size from 64 to 100 and the 50-frame block must not
  // lower it. The plugin stays prepared for 64, as resume left it.
  for (const int32_t frames : {100, 50}) e->processReplacing(e, io.ins, io.outs, frames);
  EXPECT_EQ(p.block_size, 100);
  EXPECT_EQ(p.prepare_calls, 1);
  EXPECT_EQ(p.prepared_block, 64);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// A prepare inside the callback (audio before resume, or after a rate change
// without suspend) can size nothing: the resume that follows prepares again, once.
TEST(VstProcess, ResumeAfterAPrepareInTheCallbackPreparesAgain) {
  TestHost::clear();
  vst2::Effect* e = mpc::create_effect(nullptr, &make_test_plugin);
  ASSERT_NE(e, nullptr);
  TestPlugin& p = *g_made;
  e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, vst2::effSetBlockSize, 0, 64, nullptr, 0.0f);
  Stereo io(64);
  // Audio before any resume: this is the first prepare, made inside the callback.
  e->processReplacing(e, io.ins, io.outs, 64);
  EXPECT_EQ(p.prepare_calls, 1);
  // The first round's resume makes the second prepare; the suspend and resume after it change no
  // setting, so the count stays at 2.
  for (int round = 0; round < 2; ++round) {
    e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    e->processReplacing(e, io.ins, io.outs, 64);
    e->dispatcher(e, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
  }
  EXPECT_EQ(p.prepare_calls, 2) << "the first resume prepares in full, the second has nothing to add";
  e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, 96000.0f);  // while running
  // The new rate makes this block prepare in the callback, the third time, and the resume after it
  // the fourth.
  e->processReplacing(e, io.ins, io.outs, 64);
  e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  EXPECT_EQ(p.prepare_calls, 4);
  EXPECT_EQ(p.prepared_rate, 96000.0);
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
