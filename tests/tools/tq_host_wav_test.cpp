// The tools' WAV reader and writer, on files written byte by byte here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tools/wav_file.h"

namespace {

// Builds a file image in little-endian order whatever the machine's own byte order.
struct Bytes {
  std::vector<uint8_t> b;
  // Takes exactly four characters and leaves out the terminator, so t must have at least four.
  void tag(const char* t) { b.insert(b.end(), t, t + 4); }
  void u16(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  // The low half goes first: 44100, or 0x0000AC44, becomes 44 AC 00 00.
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
};

// A RIFF/WAVE file; junk_odd adds an odd-sized chunk (with its pad byte) first.
std::vector<uint8_t> wav(uint16_t format, uint16_t bits, uint16_t channels, const std::vector<uint8_t>& data,
                         bool extensible = false, bool junk_odd = false, int32_t claim_extra = 0) {
  Bytes f;
  f.tag("RIFF");
  f.u32(0);  // readers must not depend on it
  f.tag("WAVE");
  if (junk_odd) {
    f.tag("LIST");
    // The chunk size is 3 although four bytes follow: RIFF pads odd chunks to an even length
    // without counting the pad.
    f.u32(3);
    f.b.insert(f.b.end(), {'a', 'b', 'c', 0});
  }
  f.tag("fmt ");
  // The extensible form adds a 2-byte length and 22 bytes of extension to the basic 16.
  f.u32(extensible ? 40 : 16);
  // 0xFFFE only says that the real format code is in the extension, where it forms the first two
  // bytes of the sub-format GUID.
  f.u16(extensible ? 0xFFFE : format);
  f.u16(channels);
  f.u32(44100);
  f.u32(44100u * channels * bits / 8);
  f.u16(channels * bits / 8);
  f.u16(bits);
  if (extensible) {
    f.u16(22);
    f.u16(bits);
    f.u32(0);
    f.u16(format);
    const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.b.insert(f.b.end(), guid_tail, guid_tail + 14);
  }
  f.tag("data");
  // claim_extra makes the header promise more bytes than follow: 10 bytes of data with 1000 extra
  // are declared as 1010.
  f.u32(static_cast<uint32_t>(data.size() + claim_extra));
  f.b.insert(f.b.end(), data.begin(), data.end());
  return f.b;
}

std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  // scratch_dir empties the directory on each call, so a path returned earlier no longer has its
  // file.
  const std::string path = tq::test::scratch_dir("wav_file") + "/" + name;
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // reader opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(WavFile, ReadsEverySampleFormat) {
  // Three channels, two frames: full scale negative, a half, and a small value.
  Bytes pcm16, pcm24, pcm32, flt;
  for (int frame = 0; frame < 2; ++frame) {
    // As a signed 16-bit value this is -32768, which scales to -1.0; 0x4000 is 16384 and scales to
    // 0.5.
    pcm16.u16(0x8000);
    pcm16.u16(0x4000);
    // 0xFFFF is -1 when sign-extended, so frame 1 is the exact negative of frame 0. A reader that
    // treated samples as unsigned would fail here.
    pcm16.u16(frame ? 0xFFFF : 1);
    for (uint32_t v : {0x800000u, 0x400000u, frame ? 0xFFFFFFu : 1u}) {
      pcm24.b.push_back(static_cast<uint8_t>(v));
      pcm24.b.push_back(static_cast<uint8_t>(v >> 8));
      pcm24.b.push_back(static_cast<uint8_t>(v >> 16));
    }
    pcm32.u32(0x80000000u);
    pcm32.u32(0x40000000u);
    pcm32.u32(frame ? 0xFFFFFFFFu : 1u);
    for (float v : {-1.0f, 0.5f, frame ? -0.25f : 0.25f}) {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      flt.u32(u);
    }
  }
  struct Case {
    const char* name;
    uint16_t format, bits;
    // A reference, so the byte buffers above must be complete and outlive the table.
    const std::vector<uint8_t>& data;
    bool extensible;
    float small;  // channel 2, frame 0
  } cases[] = {
      {"pcm16", 1, 16, pcm16.b, false, 1.0f / 32768},
      {"pcm24", 1, 24, pcm24.b, false, 1.0f / 8388608},
      {"pcm32", 1, 32, pcm32.b, false, 1.0f / 2147483648.0f},
      {"float", 3, 32, flt.b, false, 0.25f},
      {"pcm24 extensible", 1, 24, pcm24.b, true, 1.0f / 8388608},
      {"float extensible", 3, 32, flt.b, true, 0.25f},
  };
  for (const Case& c : cases) {
    // The odd-sized chunk is always included; a reader that forgot its pad byte would look for
    // "fmt " one byte early.
    const tq::WavAudio a =
        tq::read_wav_file(write_file("in.wav", wav(c.format, c.bits, 3, c.data, c.extensible, true)));
    ASSERT_EQ(a.channels.size(), 3u) << c.name;
    ASSERT_EQ(a.frames(), 2u) << c.name;
    EXPECT_EQ(a.sample_rate, 44100.0) << c.name;
    // Exact comparison is possible because the integer formats scale by powers of two, which a
    // float holds without rounding for these values.
    EXPECT_EQ(a.channels[0][0], -1.0f) << c.name;
    EXPECT_EQ(a.channels[1][1], 0.5f) << c.name;
    EXPECT_EQ(a.channels[2][0], c.small) << c.name;
    EXPECT_EQ(a.channels[2][1], -c.small) << c.name;
  }
}

TEST(WavFile, RefusesWhatItCannotRead) {
  const std::vector<uint8_t> two_frames(8, 0);
  std::vector<uint8_t> no_data = wav(1, 16, 2, two_frames);
  // 12 bytes of RIFF header plus 8 + 16 of the fmt chunk make 36.
  no_data.resize(36);  // cut before the data chunk
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"8-bit", wav(1, 8, 2, two_frames)},          {"64-bit float", wav(3, 64, 1, two_frames)},
      {"A-law", wav(6, 8, 1, two_frames)},          {"no data chunk", no_data},
      {"not RIFF", std::vector<uint8_t>(64, 'x')},  {"empty", {}},
      {"zero channels", wav(1, 16, 0, two_frames)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(tq::read_wav_file(write_file("bad.wav", c.bytes)), std::runtime_error) << c.name;
  }
  EXPECT_THROW(tq::read_wav_file(tq::test::scratch_dir("wav_missing") + "/none.wav"), std::runtime_error);
  // A data chunk that claims more than the file holds keeps the whole frames there.
  std::vector<uint8_t> data(10, 0);  // 2.5 stereo 16-bit frames
  const tq::WavAudio a = tq::read_wav_file(write_file("short.wav", wav(1, 16, 2, data, false, false, 1000)));
  EXPECT_EQ(a.frames(), 2u);
}

TEST(WavFile, FloatRoundTrip) {
  tq::WavAudio a;
  a.sample_rate = 96000.0;
  // Values beyond full scale and as small as 1e-30 survive only if samples are stored as floats
  // without clipping.
  a.channels = {{0.0f, -1.5f, 1e-30f, 0.125f}, {1.0f, 2.0f, -3.0f, 4.0f}, {0.1f, 0.2f, 0.3f, 0.4f}};
  const std::string path = tq::test::scratch_dir("wav_roundtrip") + "/rt.wav";
  tq::write_wav_file(path, a);
  const tq::WavAudio b = tq::read_wav_file(path);
  EXPECT_EQ(b.sample_rate, 96000.0);
  EXPECT_EQ(b.channels, a.channels);
  // Channel 1 now has three frames against four in the others, which the writer must refuse.
  a.channels[1].pop_back();
  EXPECT_THROW(tq::write_wav_file(path, a), std::runtime_error);
  // This call also wipes the directory holding rt.wav, which is harmless because b is already in
  // memory.
  EXPECT_THROW(tq::write_wav_file(tq::test::scratch_dir("wav_roundtrip") + "/no/such/dir.wav", b), std::runtime_error);
}

}  // namespace
