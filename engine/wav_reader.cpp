/*
 * Turns a RIFF/WAVE stream into float samples stored channel after channel, or throws with the
 * path and a reason. Reader checks the outer header, walks the chunks once to validate the format
 * and note where the sample data lies, and only then seeks back to decode it. The format chunk has
 * to come before the data chunk, because the later size checks depend on it. Chunks of other kinds
 * are stepped over.
 */
#include "engine/wav_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/wav_format.h"

namespace nam {

namespace {

using wav::kFormatExtensible;
using wav::kFormatFloat;
using wav::kFormatPcm;
using wav::u16;
using wav::u32;

constexpr unsigned char kSubformatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Holds the stream by reference, so the stream must outlive it; the path is copied and serves only
// for messages.
class Reader {
 public:
  Reader(std::istream& in, const std::string& path_text) : in_(in), path_(path_text) {}

  [[noreturn]] void fail(const std::string& reason) const {
    throw std::runtime_error("Could not load WAV impulse response [" + path_ + "]: " + reason);
  }

  // A short read is detected by the byte count, so a partly filled buffer is never used.
  void read_exact(void* dst, uint64_t count) {
    in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(count));
    if (static_cast<uint64_t>(in_.gcount()) != count) fail("truncated file");
  }

  // Clears the error flags first, since seekg does nothing on a stream whose fail flag is still
  // set.
  void seek(uint64_t offset) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in_) fail("truncated file");
  }

  WavImpulseResponse read() {
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (!in_ || end < 0) fail("cannot open file");
    // Sizes and offsets stay in 64 bits: a 32-bit chunk size near 2^32 must not
    // wrap past the bounds checks on 32-bit targets.
    const uint64_t file_size = static_cast<uint64_t>(end);
    if (file_size < 12) fail("missing RIFF/WAVE header");
    unsigned char header[12];
    seek(0);
    read_exact(header, 12);
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) fail("expected RIFF/WAVE");
    const uint64_t riff = u32(header + 4);
    // The RIFF size counts from byte 8, so the form ends at riff + 8. Extra bytes after that point
    // are accepted and ignored.
    if (riff < 4 || file_size < riff + 8) fail("invalid RIFF size");

    bool have_format = false;
    bool have_data = false;
    uint32_t format = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    uint64_t data_offset = 0;
    uint64_t data_size = 0;

    for (uint64_t p = 12; riff != 4 && p < riff + 8;) {
      // The 8-byte chunk header must fit before riff + 8, which is the same as p <= riff.
      if (p > riff) fail("incomplete chunk header");
      unsigned char chunk[8];
      seek(p);
      read_exact(chunk, 8);
      const uint64_t size = u32(chunk + 4);
      // Chunks are padded to an even length: a size of 5 occupies 6 bytes.
      const uint64_t padded = size + (size & 1u);
      // The body starts at p + 8 and must end by riff + 8, so the room left is riff - p. With riff
      // 40 and a data chunk at 36, exactly 4 bytes fit. The check at the loop's top keeps the
      // subtraction from wrapping.
      if (padded > riff - p) fail("chunk exceeds RIFF bounds");
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        if (size < 16 || have_format) fail("invalid or duplicate format chunk");
        // Zero-filled because a plain format chunk may supply only 16 of the 40 bytes.
        unsigned char fmt[40] = {};
        read_exact(fmt, size < 40 ? size : 40);
        uint32_t tag = u16(fmt);
        channels = u16(fmt + 2);
        sample_rate = u32(fmt + 4);
        const uint32_t byte_rate = u32(fmt + 8);
        block_align = u16(fmt + 12);
        bits = u16(fmt + 14);
        if (channels != 1 && channels != 2) fail("only mono or stereo impulse responses are supported");
        if (tag == kFormatExtensible) {
          if (size < 40) fail("invalid extensible format");
          const uint32_t extension = u16(fmt + 16);
          // The extension begins at byte 18 and needs at least 22 bytes, which together make the
          // 40 read above.
          if (extension < 22 || extension + 18 > size) fail("invalid extensible format");
          const uint16_t valid_bits = u16(fmt + 18);
          if (valid_bits == 0 || valid_bits > bits) fail("invalid valid-bits field");
          if (std::memcmp(fmt + 28, kSubformatTail, sizeof kSubformatTail) != 0) fail("unsupported extensible subtype");
          // The first four bytes of the subformat identifier carry the real tag, so from here on
          // extensible files pass the same checks as plain ones. PCM may declare fewer valid bits
          // than its container; decoding still uses the container width.
          tag = u32(fmt + 24);
          if (valid_bits != bits && tag == kFormatFloat) fail("invalid floating-point valid-bits field");
        }
        const bool pcm_ok = tag == kFormatPcm && (bits == 16 || bits == 24 || bits == 32);
        const bool float_ok = tag == kFormatFloat && bits == 32;
        if (!pcm_ok && !float_ok) fail("supported formats are PCM 16/24/32-bit and IEEE float 32-bit");
        // The redundant fields must agree: 48000 Hz stereo at 24 bits needs a block of 6 bytes and
        // a byte rate of 288000. The product is formed in 64 bits so that it cannot wrap into a
        // false match.
        if (sample_rate == 0 || block_align != channels * (bits / 8) ||
            static_cast<uint64_t>(sample_rate) * block_align != byte_rate) {
          fail("invalid sample rate or block alignment");
        }
        format = tag;
        have_format = true;
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        if (!have_format || have_data) fail("missing format or duplicate data chunk");
        data_offset = p + 8;
        data_size = size;
        have_data = true;
      }
      // Advances from the chunk's own start, so it does not matter how much of the body was read.
      p += 8 + padded;
    }

    // Having data implies a validated format, so block_align is not zero when the remainder is
    // taken.
    if (!have_data || data_size == 0 || data_size % block_align != 0) fail("missing, empty, or incomplete sample data");
    const uint64_t frames = data_size / block_align;
    // Keeps the frame count within a signed 32-bit integer.
    if (frames >= (uint64_t{1} << 31)) fail("impulse response is too long");
    const uint64_t count = frames * channels;
    if (count > static_cast<uint64_t>(std::vector<float>().max_size())) fail("impulse response is too long");

    WavImpulseResponse result;
    result.samples.assign(static_cast<size_t>(count), 0.0f);
    result.sample_rate = static_cast<double>(sample_rate);
    result.channels = channels;
    seek(data_offset);
    const unsigned bytes = bits / 8u;
    const bool is_float = format == kFormatFloat;
    unsigned char raw[4];
    // Channel and frame of sample i, counted rather than divided out (a 64-bit
    // division is a library call on 32-bit targets).
    uint64_t c = 0, f = 0;
    for (uint64_t i = 0; i < count; ++i) {
      read_exact(raw, bytes);
      const float value = wav::decode_sample(raw, bits, is_float);
      if (is_float && !std::isfinite(value)) fail("non-finite sample");
      // Interleaved input is spread out by channel: with 2 channels of 3 frames, samples 0 to 5
      // land at indexes 0, 3, 1, 4, 2, 5.
      result.samples[static_cast<size_t>(c * frames + f)] = value;
      if (++c == channels) c = 0, ++f;
    }
    return result;
  }

 private:
  std::istream& in_;
  std::string path_;
};

}  // namespace

void throw_ir_load_error(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error("Could not load WAV impulse response [" + path.string() + "]: " + reason);
}

WavImpulseResponse read_wav_impulse_response(std::istream& in, const std::string& path_text) {
  return Reader(in, path_text).read();
}

WavImpulseResponse read_wav_impulse_response(const std::filesystem::path& path) {
  std::ifstream file;
  // A directory opens like a file on Linux and only fails on the first read.
  std::error_code ec;
  // With the error-code overload a failed directory test does not throw; it yields false, and the
  // open that follows decides the outcome.
  if (!std::filesystem::is_directory(path, ec)) file.open(path, std::ios::binary | std::ios::ate);
  if (!file.is_open()) throw_ir_load_error(path, "cannot open file");
  return read_wav_impulse_response(file, path.string());
}

}  // namespace nam
