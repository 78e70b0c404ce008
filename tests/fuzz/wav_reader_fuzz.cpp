// Bytes of a WAV file -> the impulse-response reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  // Only std::runtime_error counts as a refusal; another exception type escapes and stops the
  // fuzzer.
  try {
    const nam::WavImpulseResponse ir = nam::read_wav_impulse_response(in, "fuzz.wav");
    // Samples must form whole frames: 7 samples over 2 channels leave 1 and trap.
    if (ir.samples.size() % static_cast<size_t>(ir.channels) != 0) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
