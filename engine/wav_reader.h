#pragma once
// Strict reader of RIFF/WAVE impulse responses: PCM 16/24/32-bit and IEEE float
// 32-bit, mono or stereo, plain or extensible.
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace nam {

struct WavImpulseResponse {
  // frames x channels samples, channel after channel: index c * frames + f.
  std::vector<float> samples;
  double sample_rate = 0.0;
  int channels = 0;
};

// Reads the whole file. Throws std::runtime_error
// "Could not load WAV impulse response [" path "]: " reason. Loader thread.
WavImpulseResponse read_wav_impulse_response(const std::filesystem::path& path);

// The same on an open binary stream; path_text names it in messages. Loader thread.
WavImpulseResponse read_wav_impulse_response(std::istream& in, const std::string& path_text);

// Throws std::runtime_error "Could not load WAV impulse response [" path "]: "
// reason. Any thread.
[[noreturn]] void throw_ir_load_error(const std::filesystem::path& path, const std::string& reason);

}  // namespace nam
