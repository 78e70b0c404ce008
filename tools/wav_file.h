#pragma once
// WAV files for the command-line tools: reads RIFF/WAVE with 16, 24 or 32-bit PCM
// or 32-bit float samples (also in the extensible form), any channel count; writes
// 32-bit float WAV.
#include <cstddef>
#include <string>
#include <vector>

namespace tq {

struct WavAudio {
  double sample_rate = 48000.0;
  std::vector<std::vector<float>> channels;  // one array per channel, same length

  size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads a WAV file; PCM is scaled to [-1, 1). Throws std::runtime_error naming the
// file on anything unreadable or unsupported.
WavAudio read_wav_file(const std::string& path);

// Writes 32-bit float samples, channels interleaved. Throws std::runtime_error when
// the file cannot be written or the channels differ in length.
void write_wav_file(const std::string& path, const WavAudio& audio);

}  // namespace tq
