#pragma once
#include <cstdint>

#include "plugin/midi_event.h"

namespace mpc {

// Everything one audio block sees: the host's channels, the ordered MIDI events and
// the transport. Built on the audio thread's stack for each block.
struct ProcessContext {
  float** inputs = nullptr;
  float** outputs = nullptr;
  int32_t num_inputs = 0;
  int32_t num_outputs = 0;
  int32_t num_frames = 0;
  const MidiEvent* events = nullptr;  // ordered by delta, deltas < num_frames
  int32_t event_count = 0;
  double sample_rate = 44100.0;
  bool has_time_info = false;  // the host answered the time request
  bool playing = false;
  bool recording = false;
  bool cycle_active = false;
  bool tempo_valid = false;
  bool ppq_valid = false;
  double tempo = 120.0;       // beats per minute; 120 when not valid
  double ppq_position = 0.0;  // quarter notes; 0 when not valid
  double bar_start = 0.0;     // last bar start in quarter notes
  double cycle_start = 0.0;   // loop bounds in quarter notes
  double cycle_end = 0.0;
  double sample_position = 0.0;
  int32_t time_sig_numerator = 4;
  int32_t time_sig_denominator = 4;
};

}  // namespace mpc
