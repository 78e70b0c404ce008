/*
 * These tests drive a plugin the way a host does, through the function pointers of the effect
 * record that create_effect returns. Most build a Record, which clears the recorded host calls,
 * makes a TestPlugin and closes it at the end of the test. Requests go in through fx(opcode, ...),
 * and the results are checked in the answer, in the caller's buffer, in the plugin's own counters
 * and in TestHost::calls. Many tables run all their rows against one plugin, so row order matters:
 * a refused value is recognised by the value an earlier row left behind. Output buffers are filled
 * with a marker byte first, so that a missing write or one past the end shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plugin/effect_record.h"
#include "tests/plugin/plugin_base_fixture.h"

using tq::test::TestHost;
using tq::test::TestPlugin;
namespace t = tq::test;

namespace {

// The factory handed to create_effect takes no arguments, so these two globals carry the program
// choice in and the new plugin out.
TestPlugin* g_made = nullptr;
bool g_with_programs = true;
mpc::Plugin* make_test_plugin() { return g_made = new TestPlugin(g_with_programs); }

// One effect record around a TestPlugin, closed through the dispatcher.
struct Record {
  // The flag must be set before create_effect, which runs the factory during the call. g_made is
  // copied into plugin at once, because the next factory call overwrites it.
  explicit Record(bool with_programs = true) {
    TestHost::clear();
    g_with_programs = with_programs;
    effect = mpc::create_effect(&TestHost::callback, &make_test_plugin);
    plugin = g_made;
  }
  // Closing goes through the record like any other request, so plugin is a plain pointer that is
  // not deleted here. The check covers a create_effect that returned no record.
  ~Record() {
    if (effect) effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
  }
  // Calls through the record's own pointer rather than mpc::dispatch, so the wiring done by
  // create_effect is tested too.
  intptr_t operator()(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  vst2::Effect* effect = nullptr;
  TestPlugin* plugin = nullptr;
};

// This value occurs in none of the expected texts, so a byte that still holds it was not written.
constexpr char kUntouched = '\x7f';

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Every routed opcode that answers or copies text, and a sample of the unrouted ones.
// text: what the request leaves in a 256-byte buffer (nullptr: the buffer is untouched).
TEST(Dispatcher, AnswersAndTextCopies) {
  // The rows share this plugin and run from top to bottom. The display rows expect the starting
  // values "0.0" and "A", so they must stay above the text rows that set -12 dB and C.
  Record fx;
  const std::string long_name = t::kFortyCharName;
  const std::string plugin_name = fx.plugin->name;
  // When buffer is true, input is ignored and ptr is the marked buffer. When it is false, ptr is
  // input, which may be null, and text is not looked at.
  struct Case {
    const char* what;
    int32_t opcode, index;
    intptr_t value;
    const char* input;  // text handed in through ptr
    bool buffer;        // ptr is the output buffer
    intptr_t answer;
    const char* text;
  } cases[] = {
      {"program", vst2::effGetProgram, 0, 0, nullptr, false, 0, nullptr},
      {"program name", vst2::effGetProgramName, 0, 0, nullptr, true, 0, "Default"},
      {"program name, no buffer", vst2::effGetProgramName, 0, 0, nullptr, false, 0, nullptr},
      {"param label", vst2::effGetParamLabel, t::kGain, 0, nullptr, true, 0, "dB"},
      {"param label, bad index", vst2::effGetParamLabel, t::kTestParams, 0, nullptr, true, 0, nullptr},
      {"param display", vst2::effGetParamDisplay, t::kGain, 0, nullptr, true, 0, "0.0"},
      {"param display, choice", vst2::effGetParamDisplay, t::kMode, 0, nullptr, true, 0, "A"},
      {"param display, custom", vst2::effGetParamDisplay, t::kHidden, 0, nullptr, true, 0, "custom"},
      {"param display, bad index", vst2::effGetParamDisplay, -1, 0, nullptr, true, 0, nullptr},
      {"param name", vst2::effGetParamName, t::kSteps, 0, nullptr, true, 0, "Steps"},
      {"param name, 31 of 40", vst2::effGetParamName, t::kLongName, 0, nullptr, true, 0, nullptr},
      {"param name, bad index", vst2::effGetParamName, t::kTestParams, 0, nullptr, true, 0, nullptr},
      {"automatable", vst2::effCanBeAutomated, t::kGain, 0, nullptr, false, 1, nullptr},
      {"not automatable", vst2::effCanBeAutomated, t::kHidden, 0, nullptr, false, 0, nullptr},
      {"automatable, bad index", vst2::effCanBeAutomated, -3, 0, nullptr, false, 0, nullptr},
      {"text to value", vst2::effString2Parameter, t::kGain, 0, "-12 dB", false, 1, nullptr},
      {"text to choice", vst2::effString2Parameter, t::kMode, 0, "C", false, 1, nullptr},
      {"text that does not parse", vst2::effString2Parameter, t::kSteps, 0, "many", false, 0, nullptr},
      {"text to value, bad index", vst2::effString2Parameter, t::kTestParams, 0, "1", false, 0, nullptr},
      {"text to value, no text", vst2::effString2Parameter, t::kGain, 0, nullptr, false, 0, nullptr},
      {"program name 1", vst2::effGetProgramNameIndexed, 1, 0, nullptr, true, 1, "Crunch"},
      {"program name 1, no buffer", vst2::effGetProgramNameIndexed, 1, 0, nullptr, false, 1, nullptr},
      {"program name 2", vst2::effGetProgramNameIndexed, 2, 0, nullptr, true, 0, nullptr},
      {"program name -1", vst2::effGetProgramNameIndexed, -1, 0, nullptr, true, 0, nullptr},
      {"input pin 2 of 2", vst2::effGetInputProperties, 2, 0, nullptr, true, 0, nullptr},
      {"output pin, no record", vst2::effGetOutputProperties, 0, 0, nullptr, false, 0, nullptr},
      {"category", vst2::effGetPlugCategory, 0, 0, nullptr, false, vst2::kPlugCategEffect, nullptr},
      {"effect name, 32 chars", vst2::effGetEffectName, 0, 0, nullptr, true, 1, nullptr},
      {"effect name, no buffer", vst2::effGetEffectName, 0, 0, nullptr, false, 1, nullptr},
      {"vendor", vst2::effGetVendorString, 0, 0, nullptr, true, 1, "Test Vendor"},
      {"vendor, no buffer", vst2::effGetVendorString, 0, 0, nullptr, false, 1, nullptr},
      {"product", vst2::effGetProductString, 0, 0, nullptr, true, 1, "Test Plugin With A Rather Long Name Indeed"},
      {"vendor version", vst2::effGetVendorVersion, 0, 0, nullptr, false, 1234, nullptr},
      {"tail", vst2::effGetTailSize, 0, 0, nullptr, false, 1, nullptr},
      {"param properties, bad index", vst2::effGetParameterProperties, 99, 0, nullptr, true, 0, nullptr},
      {"vst version", vst2::effGetVstVersion, 0, 0, nullptr, false, 2400, nullptr},
      {"32-bit precision", vst2::effSetProcessPrecision, 0, 0, nullptr, false, 1, nullptr},
      {"64-bit precision", vst2::effSetProcessPrecision, 0, 1, nullptr, false, 0, nullptr},
      {"MIDI in channels", vst2::effGetNumMidiInputChannels, 0, 0, nullptr, false, 0, nullptr},
      {"MIDI out channels", vst2::effGetNumMidiOutputChannels, 0, 0, nullptr, false, 0, nullptr},
      {"events, no list", vst2::effProcessEvents, 0, 0, nullptr, false, 1, nullptr},
      {"chunk, no pointer", vst2::effGetChunk, 0, 0, nullptr, false, 0, nullptr},
      {"chunk, negative size", vst2::effSetChunk, 0, -5, "MPCP", false, 0, nullptr},
      {"MPE request", vst2::effVendorSpecific, vst2::fourcc('M', 'P', 'E', 's'), 1, nullptr, true, 0, nullptr},
      {"other vendor request", vst2::effVendorSpecific, 0x12345678, 1, nullptr, true, 0, nullptr},
      {"can do receiveVstEvents", vst2::effCanDo, 0, 0, "receiveVstEvents", false, -1, nullptr},
      {"can do receiveVstMidiEvent", vst2::effCanDo, 0, 0, "receiveVstMidiEvent", false, -1, nullptr},
      {"can do sendVstEvents", vst2::effCanDo, 0, 0, "sendVstEvents", false, -1, nullptr},
      {"can do sendVstMidiEvent", vst2::effCanDo, 0, 0, "sendVstMidiEvent", false, -1, nullptr},
      {"can do receiveVstTimeInfo", vst2::effCanDo, 0, 0, "receiveVstTimeInfo", false, 1, nullptr},
      {"can do MPE", vst2::effCanDo, 0, 0, "MPE", false, 0, nullptr},
      {"can do mpcMPESettings", vst2::effCanDo, 0, 0, "mpcMPESettings", false, 0, nullptr},
      {"can do bypass", vst2::effCanDo, 0, 0, "bypass", false, -1, nullptr},
      {"can do offline", vst2::effCanDo, 0, 0, "offline", false, -1, nullptr},
      {"can do other", vst2::effCanDo, 0, 0, "receiveVstTimeInfoX", false, 0, nullptr},
      {"can do, no text", vst2::effCanDo, 0, 0, nullptr, false, 0, nullptr},
      {"open", vst2::effOpen, 0, 0, nullptr, false, 0, nullptr},
      {"set program name", vst2::effSetProgramName, 0, 0, nullptr, true, 0, nullptr},
      {"vu", vst2::effGetVu, 0, 0, nullptr, false, 0, nullptr},
      {"editor rect", vst2::effEditGetRect, 0, 0, nullptr, true, 0, nullptr},
      {"identify", vst2::effIdentify, 0, 0, nullptr, false, 0, nullptr},
      {"bypass", vst2::effSetBypass, 0, 1, nullptr, false, 0, nullptr},
      {"error text", vst2::effGetErrorText, 0, 0, nullptr, true, 0, nullptr},
      {"speaker arrangement", vst2::effGetSpeakerArrangement, 0, 0, nullptr, false, 0, nullptr},
      {"start process", vst2::effStartProcess, 0, 0, nullptr, false, 0, nullptr},
      {"opcode 80", 80, 0, 0, nullptr, true, 0, nullptr},
      {"opcode -1", -1, 0, 0, nullptr, true, 0, nullptr},
  };
  // The buffer is marked again for each row, so text from one request cannot satisfy the check of
  // the next.
  for (const Case& c : cases) {
    char buf[256];
    std::memset(buf, kUntouched, sizeof(buf));
    void* ptr = c.buffer ? static_cast<void*>(buf) : const_cast<char*>(c.input);
    EXPECT_EQ(fx(c.opcode, c.index, c.value, ptr), c.answer) << c.what;
    if (!c.buffer) continue;
    if (c.text) {
      EXPECT_STREQ(buf, c.text) << c.what;
      // For "dB" the characters take bytes 0 and 1 and the terminator byte 2, so byte 3 must still
      // hold the marker.
      EXPECT_EQ(buf[std::strlen(c.text) + 1], kUntouched) << c.what << ": wrote past the terminator";
    } else if (std::string(c.what) == "param name, 31 of 40") {
      // Of the 40 characters, 31 land in bytes 0 to 30 and the terminator in byte 31, which makes
      // byte 32 the first that must be untouched.
      EXPECT_EQ(std::string(buf), long_name.substr(0, 31));
      EXPECT_EQ(buf[32], kUntouched);
    } else if (std::string(c.what) == "effect name, 32 chars") {
      // The limit here is 32 characters, with the terminator in byte 32. The product row returns
      // the same 42-character name whole, because its limit is higher.
      EXPECT_EQ(std::string(buf), plugin_name.substr(0, 32));
      EXPECT_EQ(buf[33], kUntouched);
    } else {
      // Building the string with an explicit length compares all 256 bytes, so even a lone
      // terminator written into the buffer fails the row.
      EXPECT_EQ(std::string(buf, sizeof(buf)), repeat(kUntouched, sizeof(buf))) << c.what << ": buffer written";
    }
  }
  // The text requests above changed values through set_plain.
  EXPECT_EQ(fx.plugin->plain_value(t::kGain), -12.0f);
  // Choices count from 0, so the text "C" gives 2. The steps value below is still 5 because "many"
  // was refused.
  EXPECT_EQ(fx.plugin->plain_value(t::kMode), 2.0f);
  EXPECT_EQ(fx.plugin->plain_value(t::kSteps), 5.0f);
  // Program selection goes through set_program and reports changes to the host.
  TestHost::calls.clear();
  // Calls were cleared just before, so the count below covers this selection alone. The answer is
  // 0 even though the program changed.
  EXPECT_EQ(fx(vst2::effSetProgram, 0, 1), 0);
  EXPECT_EQ(fx(vst2::effGetProgram), 1);
  EXPECT_EQ(TestHost::count(vst2::audioMasterUpdateDisplay), 1);
  // The program's own gain replaces the -12 that the text request had set.
  EXPECT_EQ(fx.plugin->plain_value(t::kGain), -6.0f);
}

// A plugin without programs still presents one to the host, called "Default", and index 1 is out
// of range. The second half turns the same plugin into an instrument.
TEST(Dispatcher, EmptyProgramStoreAndInstrumentAnswers) {
  Record fx(false);
  char buf[64];
  EXPECT_EQ(fx.effect->numPrograms, 1);
  EXPECT_EQ(fx(vst2::effGetProgramNameIndexed, 0, 0, buf), 1);
  EXPECT_STREQ(buf, "Default");
  EXPECT_EQ(fx(vst2::effGetProgramNameIndexed, 1, 0, buf), 0);
  // The buffer still holds "Default" from the indexed request. Without overwriting it, the next
  // check would pass even if nothing were copied.
  std::strcpy(buf, "x");
  EXPECT_EQ(fx(vst2::effGetProgramName, 0, 0, buf), 0);
  EXPECT_STREQ(buf, "Default");

  // The flag changes after the record was made, so these answers must be worked out from the
  // plugin at each request. As an effect, the same questions gave -1 and 0 channels.
  fx.plugin->is_instrument = true;
  EXPECT_EQ(fx(vst2::effGetPlugCategory), vst2::kPlugCategSynth);
  EXPECT_EQ(fx(vst2::effCanDo, 0, 0, const_cast<char*>("receiveVstEvents")), 1);
  EXPECT_EQ(fx(vst2::effGetNumMidiInputChannels), 16);
  fx.plugin->midi_out = true;
  EXPECT_EQ(fx(vst2::effCanDo, 0, 0, const_cast<char*>("sendVstMidiEvent")), 1);
  EXPECT_EQ(fx(vst2::effGetNumMidiOutputChannels), 16);
}

// Copies the four bytes instead of casting the pointer, which avoids alignment and aliasing
// trouble in a raw byte buffer. The value is read in the machine's own byte order.
int32_t i32_at(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// True for n of 0, so a text that fills its field exactly would still pass.
bool zero_bytes(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The record is read as raw bytes at fixed offsets, not through vst2::PinProperties, so a change
// in that struct's layout is caught here as well.
TEST(Dispatcher, PinPropertiesRecordBytes) {
  Record fx;
  struct Case {
    int32_t opcode, pin;
    const char* label;
    const char* short_label;
    int32_t flags;
  } cases[] = {
      {vst2::effGetOutputProperties, 0, "Out 1", "Out1", 3},
      {vst2::effGetOutputProperties, 1, "Out 2", "Out2", 1},
      {vst2::effGetInputProperties, 0, "In 1", "In1", 3},
      {vst2::effGetInputProperties, 1, "In 2", "In2", 1},
  };
  for (const Case& c : cases) {
    unsigned char rec[160];
    // A non-zero fill shows both kinds of mistake: a field inside the record that was left unset
    // and a write beyond its end.
    std::memset(rec, 0xAB, sizeof(rec));
    ASSERT_EQ(fx(c.opcode, c.pin, 0, rec), 1) << c.label;
    EXPECT_STREQ(reinterpret_cast<char*>(rec), c.label);
    // The rest of the 64-byte label must be cleared, not just terminated. For "Out 1" that is
    // bytes 5 to 63, 59 in all.
    EXPECT_TRUE(zero_bytes(rec + std::strlen(c.label), 64 - std::strlen(c.label))) << c.label;
    EXPECT_EQ(i32_at(rec + 64), c.flags) << c.label;
    EXPECT_EQ(i32_at(rec + 68), 0) << c.label;  // arrangement type
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 72), c.short_label);
    // The short label starts at 72, and everything after it up to byte 128 must be zero: 52 bytes
    // for "Out1".
    EXPECT_TRUE(zero_bytes(rec + 72 + std::strlen(c.short_label), 128 - 72 - std::strlen(c.short_label)));
    EXPECT_EQ(rec[128], 0xAB) << "wrote past the 128-byte record";
  }
  // Five outputs: pins 0 and 2 start stereo pairs, pin 4 has no partner.
  fx.plugin->num_outputs = 5;
  // A pin that starts a pair has 3 and any other has 1. Pin 4 is even like 0 and 2, but with no
  // pin 5 to pair with it gets 1. The new output count applies without remaking the record.
  const int32_t expected[] = {3, 1, 3, 1, 1};
  for (int32_t pin = 0; pin < 5; ++pin) {
    vst2::PinProperties props;
    ASSERT_EQ(fx(vst2::effGetOutputProperties, pin, 0, &props), 1);
    EXPECT_EQ(props.flags, expected[pin]) << pin;
  }
}

TEST(Dispatcher, ParameterPropertiesRecordBytes) {
  Record fx;
  struct Case {
    int32_t param;
    // The range fields stay 0 for the float and the switch. Only the stepped and choice parameters
    // fill them, and step is expected in both the small and the large integer step.
    int32_t flags, min, max, step;
  } cases[] = {
      {t::kLongName, 0, 0, 0, 0},  // float: no flags, no further fields
      {t::kSwitch, 1, 0, 0, 0},
      {t::kSteps, 0x0A, 0, 10, 1},
      {t::kMode, 0x0A, 0, 3, 1},
  };
  for (const Case& c : cases) {
    unsigned char rec[200];
    std::memset(rec, 0xAB, sizeof(rec));
    ASSERT_EQ(fx(vst2::effGetParameterProperties, c.param, 0, rec), 1) << c.param;
    const std::string name = fx.plugin->param_info(c.param).name;
    // Twelve bytes are three floats, and all of them stay zero for every kind of parameter in the
    // table.
    EXPECT_TRUE(zero_bytes(rec, 12));  // float steps
    // The label field spans bytes 12 to 75, which leaves room for 63 characters and a terminator.
    // substr returns a shorter name whole, so one check serves both cases.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 12)), name.substr(0, 63));
    EXPECT_EQ(i32_at(rec + 76), c.flags) << c.param;
    EXPECT_EQ(i32_at(rec + 80), c.min) << c.param;
    EXPECT_EQ(i32_at(rec + 84), c.max) << c.param;
    EXPECT_EQ(i32_at(rec + 88), c.step) << c.param;
    EXPECT_EQ(i32_at(rec + 92), c.step) << c.param;  // large step
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 96)), name.substr(0, 7));
    // The short label keeps at most 7 characters, and the rest of the record must be zero. For
    // "Steps" that is 51 bytes from offset 101; for a name cut to 7 it is 49 bytes from offset
    // 103.
    EXPECT_TRUE(zero_bytes(rec + 96 + std::min<size_t>(name.size(), 7), 152 - 96 - std::min<size_t>(name.size(), 7)));
    EXPECT_EQ(rec[152], 0xAB) << "wrote past the 152-byte record";
  }
  // The 40-character name fits the label whole.
  vst2::ParameterProperties props;
  fx(vst2::effGetParameterProperties, t::kLongName, 0, &props);
  EXPECT_STREQ(props.label, t::kFortyCharName);
  EXPECT_STREQ(props.shortLabel, "Frequen");
}

// Refused values must leave the stored one alone, and oversized ones are clamped. Both tables
// depend on their order, since a refused row expects what the last accepted row stored.
TEST(Dispatcher, SampleRateAndBlockSizeAreChecked) {
  Record fx;
  mpc::Plugin& p = *fx.plugin;
  EXPECT_EQ(p.sample_rate, 44100.0);
  EXPECT_EQ(p.block_size, 128);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The rate arrives as the float argument and is stored as a double. The first row sets 48000,
  // which the five refused rows must keep, while 1e12 is accepted but cut to kMaxSampleRate.
  struct RateCase {
    float rate;
    double stored;
    bool accepted;
  } rates[] = {{48000.0f, 48000.0, true},
               {nan, 48000.0, false},
               {inf, 48000.0, false},
               {-inf, 48000.0, false},
               {0.0f, 48000.0, false},
               {-96000.0f, 48000.0, false},
               {1e12f, mpc::kMaxSampleRate, true},
               {96000.0f, 96000.0, true}};
  for (const RateCase& c : rates) {
    // Set again for every row, because an accepted rate clears it and the next row could not then
    // show whether it had been left alone.
    p.prepared = true;
    EXPECT_EQ(fx(vst2::effSetSampleRate, 0, 0, nullptr, c.rate), 0);
    EXPECT_EQ(p.sample_rate, c.stored) << c.rate;
    EXPECT_EQ(p.prepared, !c.accepted) << c.rate << ": only an accepted rate unprepares";
  }
  // The largest intptr_t must be clamped before it is narrowed: cut to 32 bits first, it would
  // become -1 and be refused. The smallest one is refused like -4, and expects kMaxBlockSize only
  // because the row before stored it.
  struct BlockCase {
    intptr_t size;
    int32_t stored;
  } blocks[] = {{256, 256},
                {0, 256},
                {-4, 256},
                {1, 1},
                {std::numeric_limits<intptr_t>::max(), mpc::kMaxBlockSize},
                {std::numeric_limits<intptr_t>::min(), mpc::kMaxBlockSize},
                {512, 512}};
  for (const BlockCase& c : blocks) {
    fx(vst2::effSetBlockSize, 0, c.size);
    EXPECT_EQ(p.block_size, c.stored) << c.size;
  }
  // Resume prepares with what was stored, once, and resets every time.
  EXPECT_EQ(fx(vst2::effMainsChanged, 0, 1), 0);
  // The last accepted rate cleared prepared, so this first resume has to prepare, using the 96000
  // and 512 left by the final rows of the tables.
  EXPECT_EQ(fx.plugin->prepare_calls, 1);
  EXPECT_EQ(fx.plugin->prepared_rate, 96000.0);
  EXPECT_EQ(fx.plugin->prepared_block, 512);
  fx(vst2::effMainsChanged, 0, 0);
  fx(vst2::effMainsChanged, 0, 1);
  // Suspending does not clear prepared, so the second resume skips prepare but still resets, which
  // brings the resets to 2.
  EXPECT_EQ(fx.plugin->prepare_calls, 1);
  EXPECT_EQ(fx.plugin->reset_calls, 2);
}

// Whatever fails inside the plugin, the host gets an answer and no exception.
TEST(Dispatcher, FailuresNeverReachTheHost) {
  // All the throwing switches go on after the record is made, so creation itself succeeds and each
  // later request meets its own failure.
  Record fx;
  fx.plugin->throw_in_prepare = true;
  fx.plugin->throw_in_format = true;
  fx.plugin->throw_in_parameter_changed = true;
  fx.plugin->throw_in_process = true;
  char buf[64];
  EXPECT_EQ(fx(vst2::effMainsChanged, 0, 1), 0);
  // A prepare that threw must not count as done, or a later resume would skip it.
  EXPECT_FALSE(fx.plugin->prepared);
  EXPECT_EQ(fx(vst2::effGetParamDisplay, t::kGain, 0, buf), 0);
  // The text parses, but parameter_changed throws while the value is being applied, so the request
  // answers 0 instead of 1.
  EXPECT_EQ(fx(vst2::effString2Parameter, t::kGain, 0, const_cast<char*>("3")), 0);
  EXPECT_NO_THROW(fx.effect->setParameter(fx.effect, t::kGain, 0.5f));
  // Covers both attempts above, the text "3" and the 0.5 from setParameter: gain must be back at
  // its starting value.
  EXPECT_EQ(fx.plugin->plain_value(t::kGain), 0.0f) << "a failed change is undone";
  // Prepare works again from here, so it cannot be the source of a failure in the block below,
  // while throw_in_process stays on.
  fx.plugin->throw_in_prepare = false;
  float in[8] = {}, out[8] = {};
  float* ins[2] = {in, in};
  float* outs[2] = {out, out};
#if !defined(TQ_RTSAN)  // a throw allocates, which RealtimeSanitizer rightly stops on the audio path
  EXPECT_NO_THROW(fx.effect->processReplacing(fx.effect, ins, outs, 8));
#endif

  // A constructor that throws gives no record; so does a host that answers 0.
  struct Throws {
    static mpc::Plugin* make() { throw std::bad_alloc(); }
  };
  EXPECT_EQ(mpc::create_effect(&TestHost::callback, &Throws::make), nullptr);
  TestHost::version_answer = 0;
  // g_made still points to this test's plugin, so it is cleared to make a factory call visible.
  // fx.plugin holds its own copy of the pointer and is not affected.
  g_made = nullptr;
  EXPECT_EQ(mpc::create_effect(&TestHost::callback, &make_test_plugin), nullptr);
  EXPECT_EQ(g_made, nullptr) << "no plugin is made for a host that answers 0";

  // A record whose object is gone answers 0 everywhere.
  vst2::Effect orphan = *fx.effect;
  // The record is copied so that only the copy loses its object. fx.effect keeps its own and can
  // still be closed when the test ends.
  orphan.object = nullptr;
  EXPECT_EQ(mpc::dispatch(&orphan, vst2::effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(mpc::get_parameter(&orphan, 0), 0.0f);
  // This call and the block after it have no result to compare. They pass if they return without
  // touching the missing object.
  mpc::set_parameter(&orphan, 0, 0.5f);
  mpc::process_replacing(&orphan, ins, outs, 8);
  EXPECT_EQ(mpc::dispatch(nullptr, vst2::effClose, 0, 0, nullptr, 0.0f), 0);
}

// Rows run in order on one plugin. A value is clamped to 0 to 1, a bad index is ignored and reads
// back as 0, and NaN leaves the old value. The first NaN row follows a stored 0, so only the later
// ones after 0.4 tell keeping apart from zeroing.
TEST(Dispatcher, ParameterCallbacks) {
  Record fx;
  vst2::Effect* e = fx.effect;
  struct Case {
    int32_t index;
    float value, stored;
  } cases[] = {{t::kGain, 0.25f, 0.25f},
               {t::kGain, 1.7f, 1.0f},
               {t::kGain, -0.2f, 0.0f},
               {t::kGain, std::nanf(""), 0.0f},
               {t::kSteps, 0.8f, 0.8f},
               {t::kTestParams, 0.3f, 0.0f},
               {-1, 0.3f, 0.0f},
               // NaN keeps a non-zero value as it was; infinities clamp.
               {t::kGain, 0.4f, 0.4f},
               {t::kGain, std::nanf(""), 0.4f},
               {t::kGain, -std::nanf(""), 0.4f},
               {t::kGain, std::numeric_limits<float>::infinity(), 1.0f},
               {t::kGain, -std::numeric_limits<float>::infinity(), 0.0f}};
  for (const Case& c : cases) {
    e->setParameter(e, c.index, c.value);
    EXPECT_EQ(e->getParameter(e, c.index), c.stored) << c.index << " " << c.value;
  }
  // Steps run from 0 to 10, so the stored 0.8 is a plain value of 8.
  EXPECT_EQ(fx.plugin->plain_value(t::kSteps), 8.0f);
  // The one recorded call is the version question asked while the record was being made.
  EXPECT_TRUE(TestHost::calls.size() == 1 && TestHost::calls[0].opcode == vst2::audioMasterVersion)
      << "setParameter does not call the host back";
}

// The fields of the record the entry point fills, for an effect and an instrument.
TEST(Dispatcher, EffectRecordFields) {
  // The flag is set in the constructor because create_effect works out the record's flags from the
  // finished plugin. That gives 0x130 here against 0x30 for the plain effect.
  struct Instrument : TestPlugin {
    Instrument() { is_instrument = true; }
    static mpc::Plugin* make() { return new Instrument(); }
  };
  struct Case {
    const char* what;
    mpc::PluginFactory factory;
    int32_t flags;
  } cases[] = {{"effect", &make_test_plugin, 0x30}, {"instrument", &Instrument::make, 0x130}};
  for (const Case& c : cases) {
    TestHost::clear();
    vst2::Effect* e = mpc::create_effect(&TestHost::callback, c.factory);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->magic, 0x56737450) << c.what;
    EXPECT_EQ(e->flags, c.flags) << c.what;
    EXPECT_EQ(e->uniqueID, 0x54657374) << c.what;
    EXPECT_EQ(e->version, 1234) << c.what;
    EXPECT_EQ(e->numPrograms, 2) << c.what;
    EXPECT_EQ(e->numParams, t::kTestParams) << c.what;
    EXPECT_EQ(e->numInputs, 2) << c.what;
    EXPECT_EQ(e->numOutputs, 2) << c.what;
    EXPECT_EQ(e->ioRatio, 1.0f) << c.what;
    EXPECT_EQ(e->process, nullptr) << c.what;
    EXPECT_EQ(e->processDoubleReplacing, nullptr) << c.what;
    EXPECT_NE(e->processReplacing, nullptr) << c.what;
    // Record and plugin point at each other: object leads to the plugin, and the plugin's effect
    // field must lead back to this same record.
    auto* plugin = static_cast<mpc::Plugin*>(e->object);
    EXPECT_EQ(plugin->effect, e) << c.what;
    EXPECT_EQ(plugin->host_callback, &TestHost::callback) << c.what;
    ASSERT_EQ(TestHost::calls.size(), 1u) << c.what << ": only the version question";
    EXPECT_EQ(TestHost::calls[0].opcode, vst2::audioMasterVersion);
    // No Record wraps this effect, so each row closes its own.
    EXPECT_EQ(e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f), 0);
  }
}

// Every text request stops at its limit, however long the source; the terminator
// follows the last copied character and nothing after it is written.
TEST(Dispatcher, TextLimits) {
  static const std::string kLong(100, 'x');
  // The extra parameter and program go after those of TestPlugin, so counting from 0 they get
  // index kTestParams and index 2. Each text repeats its own letter, which shows which source a
  // request copied; the effect name and product share 'n'.
  struct LongTexts : TestPlugin {
    LongTexts() {
      name = std::string(100, 'n');
      vendor = std::string(100, 'v');
      add_parameter({mpc::ParamKind::Float,
                     "long",
                     std::string(100, 'p'),
                     std::string(100, 'u'),
                     0.0f,
                     1.0f,
                     0.0f,
                     1.0f,
                     false,
                     2,
                     true,
                     {}});
      add_program(std::string(100, 'g'), {});
    }
    // Supplies the long display text for the added parameter only and returns false for every
    // other index.
    bool format_parameter(int32_t index, std::string& text, float) override {
      if (index != t::kTestParams) return false;
      text = std::string(100, 'd');
      return true;
    }
    static mpc::Plugin* make() { return new LongTexts(); }
  };
  TestHost::clear();
  vst2::Effect* e = mpc::create_effect(&TestHost::callback, &LongTexts::make);
  ASSERT_NE(e, nullptr);
  auto* plugin = static_cast<mpc::Plugin*>(e->object);
  // The plain program name request has no index and reads the current program, so the long-named
  // one must be selected first.
  plugin->set_program(2);
  struct Case {
    const char* what;
    int32_t opcode, index;
    char fill;
    // Counts characters without the terminator. The largest limit is 64, so the 100-character
    // sources are cut in every row.
    size_t limit;
  } cases[] = {
      {"program name", vst2::effGetProgramName, 0, 'g', 24},
      {"program name indexed", vst2::effGetProgramNameIndexed, 2, 'g', 24},
      {"param label", vst2::effGetParamLabel, t::kTestParams, 'u', 31},
      {"param display", vst2::effGetParamDisplay, t::kTestParams, 'd', 31},
      {"param name", vst2::effGetParamName, t::kTestParams, 'p', 31},
      {"effect name", vst2::effGetEffectName, 0, 'n', 32},
      {"vendor", vst2::effGetVendorString, 0, 'v', 64},
      {"product", vst2::effGetProductString, 0, 'n', 64},
  };
  for (const Case& c : cases) {
    char buf[256];
    std::memset(buf, kUntouched, sizeof(buf));
    e->dispatcher(e, c.opcode, c.index, 0, buf, 0.0f);
    // With a limit of 24, bytes 0 to 23 hold the letter and byte 24 the terminator, so byte 25 is
    // the first that must be untouched.
    EXPECT_EQ(std::string(buf), std::string(c.limit, c.fill)) << c.what;
    EXPECT_EQ(buf[c.limit + 1], kUntouched) << c.what << ": wrote past the terminator";
  }
  // The parameter properties record has its own, longer label.
  vst2::ParameterProperties props;
  ASSERT_EQ(e->dispatcher(e, vst2::effGetParameterProperties, t::kTestParams, 0, &props, 0.0f), 1);
  EXPECT_EQ(std::string(props.label), std::string(63, 'p'));
  EXPECT_EQ(std::string(props.shortLabel), std::string(7, 'p'));
  EXPECT_EQ(props.flags, 0);
  // Closed by hand, as there is no Record here to do it.
  e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// A program, a chunk and a bulk set each report every value they store through
// parameter_changed, without calling the host back for chunk and bulk set, and make
// the next block, and only that one, start with a reset.
TEST(Dispatcher, WholesaleChangesReportValuesAndResetTheNextBlock) {
  Record fx;
  TestPlugin& p = *fx.plugin;
  // Resuming first gets prepare and its reset out of the way, so the resets counted later come
  // from the blocks.
  fx(vst2::effMainsChanged, 0, 1);
  ASSERT_EQ(p.reset_calls, 1);
  void* data = nullptr;
  const intptr_t size = fx(vst2::effGetChunk, 0, 0, &data);
  // The chunk's bytes are copied because the pointer came from the plugin, and they are needed
  // again after the program row has changed its values.
  const std::vector<char> chunk(static_cast<char*>(data), static_cast<char*>(data) + size);
  // Passed as raw memory: a count followed directly by that many floats. The values are in plain
  // units rather than 0 to 1, so the 7 given for steps reads back as 7.
  struct {
    int32_t count = t::kTestParams;
    float values[t::kTestParams] = {-6.0f, 2.0f, 1.0f, 7.0f, 200.0f, 50.0f, 0.0f, 3.0f, 1.5f};
  } bulk;
  struct Case {
    const char* what;
    int32_t opcode, index;
    intptr_t value;
    void* ptr;
    // The program stores 3 values and so reports 3. The chunk and the bulk set store one for every
    // parameter.
    size_t reported;
    bool host_called;
  } cases[] = {
      {"program", vst2::effSetProgram, 0, 1, nullptr, 3, true},
      {"chunk", vst2::effSetChunk, 0, size, const_cast<char*>(chunk.data()), t::kTestParams, false},
      {"bulk set", vst2::effVendorSpecific, vst2::fourcc('M', 'P', 'c', 's'), 2, &bulk, t::kTestParams, false},
  };
  float in[8] = {}, out[8] = {};
  float* ins[2] = {in, in};
  float* outs[2] = {out, out};
  for (const Case& c : cases) {
    p.changes.clear();
    TestHost::calls.clear();
    fx(c.opcode, c.index, c.value, c.ptr);
    ASSERT_EQ(p.changes.size(), c.reported) << c.what;
    // By the time of the check, each reported value must match what the plugin holds, so a report
    // of a stale or normalized value fails.
    for (const auto& change : p.changes) EXPECT_EQ(change.plain, p.plain_value(change.index)) << c.what;
    EXPECT_EQ(!TestHost::calls.empty(), c.host_called) << c.what;
    // Taken after the change and before the block, so only resets made while processing are
    // counted. The first block must add one and the second none.
    const int resets = p.reset_calls;
    fx.effect->processReplacing(fx.effect, ins, outs, 8);
    EXPECT_EQ(p.reset_calls, resets + 1) << c.what;
    fx.effect->processReplacing(fx.effect, ins, outs, 8);
    EXPECT_EQ(p.reset_calls, resets + 1) << c.what;
  }
  EXPECT_EQ(p.plain_value(t::kSteps), 7.0f);  // the bulk set ran last
}

// The chunk and vendor requests reach the plugin's state and descriptor code.
TEST(Dispatcher, ChunkAndDescriptorRequestsAreRouted) {
  Record fx;
  fx.effect->setParameter(fx.effect, t::kGain, 0.75f);
  void* data = nullptr;
  const intptr_t size = fx(vst2::effGetChunk, 0, 0, &data);
  ASSERT_GT(size, 0);
  ASSERT_NE(data, nullptr);
  // Kept as an intact copy of the saved state. The chunk vector made from it below is the one
  // handed in and later damaged.
  const std::vector<char> saved(static_cast<char*>(data), static_cast<char*>(data) + size);
  EXPECT_EQ(std::string(saved.data(), 4), "MPCP");
  // Moves gain away from the saved 0.75, otherwise the check after restoring would pass even if
  // nothing had been loaded.
  fx.effect->setParameter(fx.effect, t::kGain, 0.1f);
  std::vector<char> chunk = saved;
  EXPECT_EQ(fx(vst2::effSetChunk, 0, size, chunk.data()), 1);
  EXPECT_EQ(fx.effect->getParameter(fx.effect, t::kGain), 0.75f);
  // Changes the first letter of the "MPCP" mark, so the chunk no longer starts as the plugin wrote
  // it.
  chunk[0] = 'X';
  EXPECT_EQ(fx(vst2::effSetChunk, 1, size, chunk.data()), 0) << "a damaged chunk is refused";
  EXPECT_EQ(fx(vst2::effSetChunk, 0, size, nullptr), 0);

  const char* text = nullptr;
  // The plugin writes the address of its text through ptr and answers with the length. The same
  // vendor code with value 2 is the bulk set used in the test above.
  const intptr_t length = fx(vst2::effVendorSpecific, vst2::fourcc('M', 'P', 'c', 's'), 1, &text);
  ASSERT_GT(length, 0);
  ASSERT_NE(text, nullptr);
  // rfind with position 0 can match only at the very start, so this is a prefix check. The string
  // is built from the answered length, which does not rely on a terminator.
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)).rfind("{\"sdkTools\":1", 0), 0u);
}

}  // namespace
