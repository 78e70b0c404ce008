#pragma once
#include <cstdint>

namespace mpc {

// One MIDI message queued for the next audio block.
struct MidiEvent {
  int32_t delta = 0;     // sample offset in the block, never negative
  uint8_t data[3] = {};  // status, data 1, data 2
  uint8_t length = 0;    // meaningful bytes: 1, 2 or 3
};

}  // namespace mpc
