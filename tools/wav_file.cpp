/*
 * Reads RIFF/WAVE files into one float vector per channel and writes such vectors back as 32-bit
 * float WAV. Reading loads the whole file, walks its chunks up to the sample data, checks the
 * format and only then decodes the interleaved frames. Writing checks the audio first, builds the
 * header in memory and then streams one interleaved frame at a time. Problems found on either path
 * go through one helper that throws with the file's path in the message, so a caller gets a
 * complete result or an exception.
 */
#include "tools/wav_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/wav_format.h"

namespace tq {

namespace {

using nam::wav::kFormatExtensible;
using nam::wav::kFormatFloat;
using nam::wav::kFormatPcm;
using nam::wav::u16;
using nam::wav::u32;
// Whole files are read into memory; tools never need more than this.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("WAV [" + path + "]: " + why);
}

// Opens at the end of the file so that tellg gives its size, which is checked against the limit
// before any memory is allocated.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) fail(path, "cannot open");
  const std::streamoff end = in.tellg();
  if (end < 0) fail(path, "cannot read");
  if (static_cast<uint64_t>(end) > kMaxFileBytes) fail(path, "file too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(end));
  in.seekg(0);
  // An empty file skips the read and returns no bytes; read_wav_file then refuses it as too short.
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    fail(path, "cannot read");
  return bytes;
}

// WAV fields are little-endian. Shifting the bytes out gives that order on any machine: 44100 is
// 0xAC44 and is stored as 44 AC.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 48000 (0x0000BB80) becomes 80 BB 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

WavAudio read_wav_file(const std::string& path) {
  const std::vector<uint8_t> bytes = read_all(path);
  const uint64_t size = bytes.size();
  // The total size in bytes 4 to 7 is not compared with the file; the actual length bounds the
  // reading below.
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    fail(path, "not a RIFF/WAVE file");

  bool have_fmt = false;
  uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  uint64_t data_bytes = 0;
  uint64_t pos = 12;
  // Eight bytes must remain for a chunk's name and size, which also keeps the subtraction for
  // available from going below zero.
  while (pos + 8 <= size) {
    const uint8_t* chunk = bytes.data() + pos;
    // Held in 64 bits so that adding a size near 4 GiB to the position cannot wrap round.
    const uint64_t chunk_size = u32(chunk + 4);
    const uint64_t body = pos + 8;
    const uint64_t available = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunk_size < 16 || chunk_size > available) fail(path, "bad fmt chunk");
      const uint8_t* f = chunk + 8;
      format = u16(f);
      channels = u16(f + 2);
      rate = u32(f + 4);
      block_align = u16(f + 12);
      bits = u16(f + 14);
      if (format == kFormatExtensible) {
        // The sub-format GUID fills bytes 24 to 39 of the chunk body, hence the 40.
        if (chunk_size < 40) fail(path, "bad extensible fmt chunk");
        format = u16(f + 24);  // first two bytes of the sub-format GUID
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      // Streamed files may claim more than they hold: keep what is there.
      data_bytes = chunk_size < available ? chunk_size : available;
      // The search ends at the first data chunk, so the fmt chunk has to come before it.
      break;
    }
    // Chunks are padded to an even length that their size leaves out: a body at 100 with size 5
    // puts the next chunk at 106. A size reaching past the end simply ends the loop.
    pos = body + chunk_size + (chunk_size & 1);
  }
  if (!have_fmt) fail(path, "no fmt chunk");
  if (!data) fail(path, "no data chunk");
  if (channels == 0) fail(path, "no channels");
  if (rate == 0) fail(path, "sample rate 0");
  const bool pcm = format == kFormatPcm && (bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == kFormatFloat && bits == 32;
  if (!pcm && !flt)
    fail(path, "unsupported sample format " + std::to_string(format) + "/" + std::to_string(bits) + " bits");
  const uint64_t sample_bytes = bits / 8;
  // Also guarantees a non-zero divisor for the frame count, as channels and bits were checked
  // above. 16-bit stereo must give 2 * 2 = 4.
  if (block_align != sample_bytes * channels) fail(path, "block alignment does not match the format");

  WavAudio audio;
  audio.sample_rate = rate;
  // Division drops an incomplete last frame: 1003 bytes at 4 per frame give 250 frames.
  const uint64_t frames = data_bytes / block_align;
  audio.channels.assign(channels, std::vector<float>(static_cast<size_t>(frames)));
  for (uint64_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data + i * block_align;
    for (uint16_t c = 0; c < channels; ++c) {
      const uint8_t* s = frame + c * sample_bytes;
      audio.channels[c][static_cast<size_t>(i)] = nam::wav::decode_sample(s, bits, flt);
    }
  }
  return audio;
}

void write_wav_file(const std::string& path, const WavAudio& audio) {
  const uint64_t channels = audio.channels.size();
  const uint64_t frames = audio.frames();
  for (const auto& ch : audio.channels) {
    // The writing loop reads each channel up to the same frame count, so a shorter one would be
    // read past its end.
    if (ch.size() != frames) fail(path, "channels differ in length");
  }
  if (channels == 0 || channels > 0xFFFF) fail(path, "bad channel count");
  const uint64_t data_bytes = frames * channels * 4;
  // The RIFF size field is 32 bits wide and holds the data plus 36 header bytes, so that sum has
  // to fit.
  if (data_bytes > 0xFFFFFFFFull - 36) fail(path, "too much audio for one WAV file");
  // The header holds a whole number, so the rate is rounded to the nearest: 44100.6 is stored as
  // 44101.
  const uint32_t rate = static_cast<uint32_t>(audio.sample_rate + 0.5);

  std::vector<uint8_t> head;
  head.insert(head.end(), {'R', 'I', 'F', 'F'});
  // Counts what follows this field: 4 for WAVE, 24 for the fmt chunk and 8 for the data chunk's
  // header. One second of 48000 Hz stereo has 384000 data bytes, giving 384036.
  put32(head, static_cast<uint32_t>(36 + data_bytes));
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(head, 16);
  put16(head, kFormatFloat);
  put16(head, static_cast<uint32_t>(channels));
  put32(head, rate);
  put32(head, static_cast<uint32_t>(rate * channels * 4));
  put16(head, static_cast<uint32_t>(channels * 4));
  put16(head, 32);
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  put32(head, static_cast<uint32_t>(data_bytes));

  // Opening empties an existing file, so it comes after the checks on the audio; refused audio
  // leaves the old file alone.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail(path, "cannot create");
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // Holds one frame across all channels and is reused for each.
  std::vector<uint8_t> row(static_cast<size_t>(channels * 4));
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint64_t c = 0; c < channels; ++c) {
      uint32_t u;
      // Copies the bit pattern unchanged, so NaN and infinity reach the file as they are.
      std::memcpy(&u, &audio.channels[c][static_cast<size_t>(i)], 4);
      uint8_t* p = row.data() + c * 4;
      p[0] = static_cast<uint8_t>(u);
      p[1] = static_cast<uint8_t>(u >> 8);
      p[2] = static_cast<uint8_t>(u >> 16);
      p[3] = static_cast<uint8_t>(u >> 24);
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  // Forces buffered bytes out so that a late error, such as a full disk, shows here. Stream errors
  // stick, so this one test covers the writes above too.
  out.flush();
  if (!out) fail(path, "write failed");
}

}  // namespace tq
