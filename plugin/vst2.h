/*
 * Fixes the numbers and record shapes on which a separately built host and plugin must agree byte
 * for byte. The host calls the library's entry function with its callback and gets an Effect
 * pointer back; it then reaches the plugin through the function pointers in that record, while the
 * plugin reaches the host through the callback. Both directions use one generic call, whose opcode
 * decides what index, value, ptr and opt mean. Static asserts pin record sizes and selected
 * offsets, so an edit that shifts them stops the build.
 */
#pragma once
// The VST 2.x binary interface as this plugin and its test host use it: the effect
// record, the callback types, the opcodes we route or send, and the records that
// cross the boundary (time info, events, pin and parameter properties). Layouts are
// the native ones: pointer-sized fields follow the target's pointer size.
#include <cstddef>
#include <cstdint>

namespace vst2 {

// The callback types below take an Effect pointer while the record itself holds pointers of those
// types, so the name must exist first.
struct Effect;

// Host callback ("audioMaster"): (effect, opcode, index, value, ptr, opt).
using HostCallback = intptr_t (*)(Effect*, int32_t, int32_t, intptr_t, void*, float);
using DispatcherProc = intptr_t (*)(Effect*, int32_t, int32_t, intptr_t, void*, float);
using ProcessProc = void (*)(Effect*, float**, float**, int32_t);
using ProcessDoubleProc = void (*)(Effect*, double**, double**, int32_t);
using SetParameterProc = void (*)(Effect*, int32_t, float);
using GetParameterProc = float (*)(Effect*, int32_t);
// The one exported entry point of a plugin library.
using EntryProc = Effect* (*)(HostCallback);

constexpr int32_t kEffectMagic = 0x56737450;  // 'VstP'

// The effect record the plugin hands to the host.
struct Effect {
  int32_t magic;
  DispatcherProc dispatcher;
  ProcessProc process;  // accumulating process, unused
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  // On 64-bit targets four bytes of padding after flags put this field at offset 64. Typed as
  // int32_t it would slip into that gap and move the later fields.
  intptr_t resvd1;
  intptr_t resvd2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  // The host calls with just the Effect pointer, so a plugin can keep its instance pointer here
  // and recover it in each call.
  void* object;
  void* user;
  int32_t uniqueID;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  // Fills the record to its fixed size: 136 + 56 = 192 bytes on 64-bit targets, 88 + 56 = 144 on
  // 32-bit ones.
  char future[56];
};
// The first condition makes the check pass at other pointer sizes, so both size checks can stand
// in either build.
static_assert(sizeof(void*) != 8 || sizeof(Effect) == 192, "64-bit effect record is 192 bytes");
static_assert(sizeof(void*) != 4 || sizeof(Effect) == 144, "32-bit effect record is 144 bytes");
// Size alone would miss a field dropped above and made up for in future; this offset would change.
static_assert(offsetof(Effect, processReplacing) == (sizeof(void*) == 8 ? 120 : 80), "effect record layout");

// Effect flags.
constexpr int32_t effFlagsHasEditor = 1 << 0;
// Single bits, ORed into Effect::flags: this one with effFlagsProgramChunks gives 0x10 | 0x20 =
// 0x30.
constexpr int32_t effFlagsCanReplacing = 1 << 4;
constexpr int32_t effFlagsProgramChunks = 1 << 5;
constexpr int32_t effFlagsIsSynth = 1 << 8;
constexpr int32_t effFlagsNoSoundInStop = 1 << 9;
constexpr int32_t effFlagsCanDoubleReplacing = 1 << 12;

// Dispatcher opcodes (host to plugin).
constexpr int32_t effOpen = 0;
// Last call on an effect: the host must not use the Effect pointer afterwards.
constexpr int32_t effClose = 1;
constexpr int32_t effSetProgram = 2;
constexpr int32_t effGetProgram = 3;
constexpr int32_t effSetProgramName = 4;
constexpr int32_t effGetProgramName = 5;
constexpr int32_t effGetParamLabel = 6;
constexpr int32_t effGetParamDisplay = 7;
constexpr int32_t effGetParamName = 8;
constexpr int32_t effGetVu = 9;
// The rate travels in opt, the float argument, whereas effSetBlockSize passes its frame count in
// value.
constexpr int32_t effSetSampleRate = 10;
constexpr int32_t effSetBlockSize = 11;
// value holds the new state: 0 suspends, 1 resumes.
constexpr int32_t effMainsChanged = 12;
constexpr int32_t effEditGetRect = 13;
constexpr int32_t effEditOpen = 14;
constexpr int32_t effEditClose = 15;
constexpr int32_t effEditIdle = 19;
constexpr int32_t effIdentify = 22;
// The plugin stores its data's address through ptr and returns the byte count, so the buffer must
// outlive the call. For effSetChunk, ptr is the data itself and value its size.
constexpr int32_t effGetChunk = 23;
constexpr int32_t effSetChunk = 24;
constexpr int32_t effProcessEvents = 25;
constexpr int32_t effCanBeAutomated = 26;
constexpr int32_t effString2Parameter = 27;
constexpr int32_t effGetNumProgramCategories = 28;
constexpr int32_t effGetProgramNameIndexed = 29;
constexpr int32_t effCopyProgram = 30;
constexpr int32_t effConnectInput = 31;
constexpr int32_t effConnectOutput = 32;
constexpr int32_t effGetInputProperties = 33;
constexpr int32_t effGetOutputProperties = 34;
constexpr int32_t effGetPlugCategory = 35;
constexpr int32_t effSetSpeakerArrangement = 42;
constexpr int32_t effSetBlockSizeAndSampleRate = 43;
constexpr int32_t effSetBypass = 44;
constexpr int32_t effGetEffectName = 45;
constexpr int32_t effGetErrorText = 46;
constexpr int32_t effGetVendorString = 47;
constexpr int32_t effGetProductString = 48;
constexpr int32_t effGetVendorVersion = 49;
constexpr int32_t effVendorSpecific = 50;
constexpr int32_t effCanDo = 51;
// An answer of 1 means no tail, since 0 is what an unsupported request returns.
constexpr int32_t effGetTailSize = 52;
constexpr int32_t effIdle = 53;
constexpr int32_t effGetIcon = 54;
constexpr int32_t effSetViewPosition = 55;
constexpr int32_t effGetParameterProperties = 56;
constexpr int32_t effKeysRequired = 57;
constexpr int32_t effGetVstVersion = 58;
constexpr int32_t effGetSpeakerArrangement = 69;
constexpr int32_t effShellGetNextPlugin = 70;
constexpr int32_t effStartProcess = 71;
constexpr int32_t effStopProcess = 72;
constexpr int32_t effSetTotalSampleToProcess = 73;
constexpr int32_t effSetPanLaw = 74;
constexpr int32_t effBeginLoadBank = 75;
constexpr int32_t effBeginLoadProgram = 76;
constexpr int32_t effSetProcessPrecision = 77;
constexpr int32_t effGetNumMidiInputChannels = 78;
constexpr int32_t effGetNumMidiOutputChannels = 79;

// Host callback opcodes (plugin to host).
constexpr int32_t audioMasterAutomate = 0;
constexpr int32_t audioMasterVersion = 1;
constexpr int32_t audioMasterCurrentId = 2;
constexpr int32_t audioMasterIdle = 3;
constexpr int32_t audioMasterWantMidi = 6;
// value carries the mask of wanted fields. The answer is a TimeInfo pointer cast to intptr_t, or 0
// when the host has none, so test it before reading.
constexpr int32_t audioMasterGetTime = 7;
constexpr int32_t audioMasterProcessEvents = 8;
constexpr int32_t audioMasterIOChanged = 13;
constexpr int32_t audioMasterSizeWindow = 15;
constexpr int32_t audioMasterGetSampleRate = 16;
constexpr int32_t audioMasterGetBlockSize = 17;
constexpr int32_t audioMasterGetInputLatency = 18;
constexpr int32_t audioMasterGetOutputLatency = 19;
constexpr int32_t audioMasterGetCurrentProcessLevel = 23;
constexpr int32_t audioMasterGetAutomationState = 24;
constexpr int32_t audioMasterGetVendorString = 32;
constexpr int32_t audioMasterGetProductString = 33;
constexpr int32_t audioMasterGetVendorVersion = 34;
constexpr int32_t audioMasterVendorSpecific = 35;
constexpr int32_t audioMasterCanDo = 37;
constexpr int32_t audioMasterGetLanguage = 38;
constexpr int32_t audioMasterGetDirectory = 41;
constexpr int32_t audioMasterUpdateDisplay = 42;
// Opens a gesture on the parameter in index; audioMasterAutomate calls follow and
// audioMasterEndEdit closes it, so begin and end must pair up.
constexpr int32_t audioMasterBeginEdit = 43;
constexpr int32_t audioMasterEndEdit = 44;

// effGetPlugCategory answers.
constexpr int32_t kPlugCategEffect = 1;
constexpr int32_t kPlugCategSynth = 2;

// Time information, answered by the host to audioMasterGetTime.
struct TimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};
// Eight doubles and six 32-bit integers: 64 + 24 = 88, with no padding.
static_assert(sizeof(TimeInfo) == 88, "time info layout");

constexpr int32_t kVstTransportChanged = 1;
constexpr int32_t kVstTransportPlaying = 1 << 1;
constexpr int32_t kVstTransportCycleActive = 1 << 2;
constexpr int32_t kVstTransportRecording = 1 << 3;
// From here on the bits tell which TimeInfo fields are filled in; the lower four describe the
// transport. A host may answer fewer than were requested, so test the returned flags, not the
// request mask.
constexpr int32_t kVstNanosValid = 1 << 8;
constexpr int32_t kVstPpqPosValid = 1 << 9;
constexpr int32_t kVstTempoValid = 1 << 10;
constexpr int32_t kVstBarsValid = 1 << 11;
constexpr int32_t kVstCyclePosValid = 1 << 12;
constexpr int32_t kVstTimeSigValid = 1 << 13;
// What the plugin asks for once per block.
constexpr int32_t kTimeRequestFlags =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;
// Bits 9 to 13: 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000 = 0x3E00.
static_assert(kTimeRequestFlags == 0x3E00, "time request flags");

// Events (effProcessEvents).
constexpr int32_t kVstMidiType = 1;
constexpr int32_t kVstSysExType = 6;

// Generic event header; the type says which concrete record it is.
struct Event {
  int32_t type;
  int32_t byteSize;
  // Counted in sample frames from the start of the block the event belongs to.
  int32_t deltaFrames;
  int32_t flags;
  char data[16];
};
static_assert(sizeof(Event) == 32, "event layout");

// The first four fields match Event in type and order, so type can be read through an Event
// pointer before casting to this record.
struct MidiEventRecord {
  int32_t type;  // kVstMidiType
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  // Plain char may be signed: a status byte of 0x90 then reads as -112, so convert to unsigned
  // char before comparing or masking.
  char midiData[4];
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};
static_assert(sizeof(MidiEventRecord) == 32, "MIDI event layout");

// A list of event pointers; the array really holds numEvents entries.
struct Events {
  int32_t numEvents;
  intptr_t reserved;
  // The bound of 2 is nominal, so sizeof(Events) is too small for longer lists. Five events on a
  // 64-bit target need 16 + 5 * 8 = 56 bytes, while sizeof gives 32.
  Event* events[2];
};
static_assert(offsetof(Events, events) == 2 * sizeof(void*), "event list layout");

// Pin properties (effGetInputProperties, effGetOutputProperties).
constexpr int32_t kVstPinIsActive = 1 << 0;
constexpr int32_t kVstPinIsStereo = 1 << 1;
constexpr int32_t kVstPinUseSpeaker = 1 << 2;
constexpr int kPinLabelSize = 64;
constexpr int kPinShortLabelSize = 8;

struct PinProperties {
  char label[kPinLabelSize];
  int32_t flags;
  int32_t arrangementType;
  char shortLabel[kPinShortLabelSize];
  char future[48];
};
static_assert(sizeof(PinProperties) == 128, "pin properties layout");
// 64 label bytes and two 32-bit integers come first: 64 + 4 + 4 = 72.
static_assert(offsetof(PinProperties, shortLabel) == 72, "pin properties layout");

// Parameter properties (effGetParameterProperties).
constexpr int32_t kVstParameterIsSwitch = 1 << 0;
constexpr int32_t kVstParameterUsesIntegerMinMax = 1 << 1;
constexpr int32_t kVstParameterUsesFloatStep = 1 << 2;
constexpr int32_t kVstParameterUsesIntStep = 1 << 3;
constexpr int kParamLabelSize = 64;
constexpr int kParamShortLabelSize = 8;
constexpr int kParamCategoryLabelSize = 24;

// The flags say which step and range fields apply, so set the matching bit whenever one is filled
// in.
struct ParameterProperties {
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[kParamLabelSize];
  int32_t flags;
  int32_t minInteger;
  int32_t maxInteger;
  int32_t stepInteger;
  int32_t largeStepInteger;
  char shortLabel[kParamShortLabelSize];
  int16_t displayIndex;
  int16_t category;
  int16_t numParametersInCategory;
  int16_t reserved;
  char categoryLabel[kParamCategoryLabelSize];
  char future[16];
};
static_assert(sizeof(ParameterProperties) == 152, "parameter properties layout");
// Three floats and the label: 12 + 64 = 76. Five integers later shortLabel starts at 96, and its 8
// bytes plus four 16-bit fields lead to categoryLabel at 112.
static_assert(offsetof(ParameterProperties, flags) == 76, "parameter properties layout");
static_assert(offsetof(ParameterProperties, shortLabel) == 96, "parameter properties layout");
static_assert(offsetof(ParameterProperties, categoryLabel) == 112, "parameter properties layout");

// Text limits of the published requests (characters, without the terminating zero).
constexpr int kMaxProgramNameLen = 24;
// A buffer for this limit needs 32 bytes, one more for the terminating zero.
constexpr int kMaxParamStrLen = 31;  // label, display, name as hosts size them
constexpr int kMaxEffectNameLen = 32;
constexpr int kMaxVendorStrLen = 64;
constexpr int kMaxProductStrLen = 64;

// Four-character codes as 32-bit integers ('MPcs' -> 0x4D506373).
constexpr int32_t fourcc(char a, char b, char c, char d) {
  // Going through unsigned char stops a character of 0x80 or above from sign-extending over the
  // other bytes, and shifting as uint32_t avoids signed overflow in the top byte.
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                              static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

}  // namespace vst2
