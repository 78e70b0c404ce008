/*
 * Checks the reading of WAV impulse responses, from fixture files and from byte strings assembled
 * in memory. Small builders nest into each other: a format body and sample bytes become chunks,
 * and the chunks become a RIFF file, with a way to falsify sizes and fields at each stage. The
 * refusal tests change a valid file in one respect and compare the exact reason. The acceptance
 * tests check scaling, channel order and tolerated chunk layouts. Samples are expected as floats
 * with the whole left channel before the right one.
 */
#include "engine/wav_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace {

// The values the fixture script writes (tools/gen_docs_fixtures.py).
const std::vector<float> kLeft = {
    0.0f,         0.5f, -0.5f, 0.25f, -1.0f, 0.75f, -0.125f, 0.0625f, 32767.0f / 32768.0f, -32767.0f / 32768.0f,
    0.001953125f, 0.0f};
// The right channel is the negated left one with two exceptions. -1 stays -1, because integer PCM
// cannot hold +1 (16 bits end at 32767 / 32768), and the last sample is 0.5 instead of a negated
// zero.
std::vector<float> right_channel() {
  std::vector<float> r;
  for (size_t i = 0; i + 1 < kLeft.size(); ++i) r.push_back(kLeft[i] == -1.0f ? -1.0f : -kLeft[i]);
  r.push_back(0.5f);
  return r;
}

// Files written by sox and by libsndfile in every accepted format: plain and
// extensible, with "fact" and "PEAK" chunks before "data", 16- and 18-byte
// format chunks.
TEST(WavReader, ReadsFilesFromSoxAndLibsndfile) {
  const char* formats[] = {"sox_pcm16",     "sox_pcm24",       "sox_pcm32",       "sox_pcm24_ext", "sox_pcm32_ext",
                           "sox_float",     "sf_pcm_16_wav",   "sf_pcm_16_wavex", "sf_pcm_24_wav", "sf_pcm_24_wavex",
                           "sf_pcm_32_wav", "sf_pcm_32_wavex", "sf_float_wav",    "sf_float_wavex"};
  std::vector<float> stereo = kLeft;
  const std::vector<float> r = right_channel();
  stereo.insert(stereo.end(), r.begin(), r.end());
  for (const char* format : formats) {
    for (const bool is_stereo : {false, true}) {
      const std::string name = std::string(format) + (is_stereo ? "_stereo.wav" : "_mono.wav");
      const nam::WavImpulseResponse ir = nam::read_wav_impulse_response(tq::test::data_path("docs/" + name));
      EXPECT_EQ(ir.channels, is_stereo ? 2 : 1) << name;
      EXPECT_EQ(ir.sample_rate, 44100.0) << name;
      // Exact equality works for all the formats because each fixture value is a multiple of 1 /
      // 32768, which 16-bit PCM already holds without rounding.
      EXPECT_EQ(ir.samples, is_stereo ? stereo : kLeft) << name;
    }
  }
}

// --- hand-built files -------------------------------------------------------

std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// Low half first, as RIFF is little-endian: 48000 (0xBB80) becomes 80 BB 00 00.
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The size field counts the body without its pad byte: a 3-byte body is stored as size 3 but takes
// 12 bytes with header and pad. Passing pad = false leaves an odd chunk without the pad.
std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
  std::string out = id + le32(static_cast<uint32_t>(body.size())) + body;
  if (pad && body.size() % 2) out += '\0';
  return out;
}

// The defaults describe a valid mono 16-bit PCM format at 48000 Hz, so a test sets only the field
// it is about. Fields at -1 are derived in body(), which keeps the others consistent with a
// changed one.
struct Fmt {
  uint32_t tag = 1;
  uint32_t channels = 1;
  uint32_t rate = 48000;
  uint32_t bits = 16;
  int64_t block_align = -1;  // -1: channels * bits / 8
  int64_t byte_rate = -1;    // -1: rate * block_align
  // Extensible fields, used when tag is 0xFFFE.
  uint32_t ext_size = 22;
  int64_t valid_bits = -1;  // -1: same as bits
  uint32_t subformat = 1;
  bool good_guid = true;
  int body_size = -1;  // -1: 16 (40 when extensible); larger pads with zeros

  std::string body() const {
    // Integer division: 20 bits count as 2 bytes, so that case has a plausible alignment and fails
    // on its bit depth.
    const uint32_t align = block_align >= 0 ? uint32_t(block_align) : channels * (bits / 8);
    const uint32_t rate_bytes = byte_rate >= 0 ? uint32_t(byte_rate) : rate * align;
    std::string b = le16(tag) + le16(channels) + le32(rate) + le32(rate_bytes) + le16(align) + le16(bits);
    if (tag == 0xFFFE) {
      // The extension starts at byte 16: its size, the valid bits, a channel mask, then the
      // subformat number, which forms the first four bytes of the subtype GUID.
      b += le16(ext_size) + le16(valid_bits >= 0 ? uint32_t(valid_bits) : bits) + le32(3) + le32(subformat);
      const unsigned char guid[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      b += std::string(reinterpret_cast<const char*>(guid), 12);
      // The twelve fixed GUID bytes start at offset 28 (16 + 2 + 2 + 4 + 4), so this changes the
      // third of them and leaves the subformat number intact.
      if (!good_guid) b[30] = 0x11;
    }
    // Works in both directions: 18 pads a plain 16-byte body with two zeros but cuts a 40-byte
    // extensible one off right after its extension size.
    if (body_size >= 0) b.resize(static_cast<size_t>(body_size), '\0');
    return b;
  }
};

// The RIFF size counts "WAVE" and the chunks but not the first eight bytes, hence 4 +
// chunks.size(). An explicit riff_size replaces it without changing the bytes that follow.
std::string riff(const std::string& chunks, int64_t riff_size = -1) {
  const uint32_t r = riff_size >= 0 ? uint32_t(riff_size) : uint32_t(4 + chunks.size());
  return "RIFF" + le32(r) + "WAVE" + chunks;
}

// Masking keeps the two's complement low half, so -1 is written as FF FF.
std::string pcm16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += le16(static_cast<uint32_t>(v) & 0xFFFF);
  return s;
}

// Returns the reason without the common prefix, or "accepted" when the file is read. An exception
// that is not a runtime_error passes through and fails the calling test.
std::string read_error(const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    nam::read_wav_impulse_response(in, "ir.wav");
  } catch (const std::runtime_error& e) {
    const std::string prefix = "Could not load WAV impulse response [ir.wav]: ";
    const std::string what = e.what();
    EXPECT_EQ(what.compare(0, prefix.size(), prefix), 0) << what;
    return what.substr(prefix.size());
  }
  return "accepted";
}

nam::WavImpulseResponse read_bytes(const std::string& bytes) {
  std::istringstream in(bytes);
  return nam::read_wav_impulse_response(in, "ir.wav");
}

TEST(WavReader, RefusesEveryMalformedFile) {
  const std::string fmt = chunk("fmt ", Fmt{}.body());
  const std::string data = chunk("data", pcm16({1, 2, 3}));
  // Twelve zero bytes are a whole number of mono samples at 16, 24 and 32 bits (6, 4 and 3), so in
  // those cases it is the format that gets refused, not the data length.
  auto with = [](Fmt f) { return riff(chunk("fmt ", f.body()) + chunk("data", std::string(12, '\0'))); };
  const std::string plain = fmt + data;
  // The size rows sit right at the limits. A RIFF size of 3 cannot even hold "WAVE", and 4 +
  // plain.size() + 1 claims one byte more than there is. "abcde" lies behind a RIFF size that
  // leaves one byte for the next header. A chunk size of 0xFFFFFFFF plus its pad byte would wrap
  // to 0 in 32 bits, so the bound has to be computed in a wider type or without the addition.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"8 bytes", "RIFF\4\0\0\0", "missing RIFF/WAVE header"},
      {"RIFX", "RIFX" + riff(plain).substr(4), "expected RIFF/WAVE"},
      {"AVI ", riff(plain).substr(0, 8) + "AVI " + plain, "expected RIFF/WAVE"},
      {"RIFF size 3", riff(plain, 3), "invalid RIFF size"},
      {"RIFF size past the file", riff(plain, 4 + plain.size() + 1), "invalid RIFF size"},
      {"header past RIFF data", riff(fmt + "abcde", 4 + fmt.size() + 1), "incomplete chunk header"},
      {"chunk size 0xFFFFFFFF", riff(fmt + "data" + le32(0xFFFFFFFFu) + pcm16({1, 2})), "chunk exceeds RIFF bounds"},
      {"chunk size 0xFFFFFFF0", riff(fmt + "LIST" + le32(0xFFFFFFF0u) + pcm16({1, 2}) + data),
       "chunk exceeds RIFF bounds"},
      {"odd final chunk without its pad", riff(fmt + chunk("data", pcm16({1})) + chunk("junk", "abc", false)),
       "chunk exceeds RIFF bounds"},
      {"format of 14 bytes", riff(chunk("fmt ", Fmt{}.body().substr(0, 14)) + data),
       "invalid or duplicate format chunk"},
      {"two format chunks", riff(fmt + fmt + data), "invalid or duplicate format chunk"},
      {"3 channels", with([] {
         Fmt x;
         x.channels = 3;
         return x;
       }()),
       "only mono or stereo impulse responses are supported"},
      {"0 channels", with([] {
         Fmt x;
         x.channels = 0;
         return x;
       }()),
       "only mono or stereo impulse responses are supported"},
      {"extensible of 18 bytes", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         // Cuts the body right after the extension size field, so the 22 bytes that field promises
         // are absent.
         x.body_size = 18;
         return x;
       }()),
       "invalid extensible format"},
      {"extension size 20", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         // An extensible format needs 22 extension bytes, so 20 is too few even though the body
         // itself is complete.
         x.ext_size = 20;
         return x;
       }()),
       "invalid extensible format"},
      {"extension past the chunk", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         // 18 + 23 = 41 bytes, one more than the 40-byte body holds.
         x.ext_size = 23;
         return x;
       }()),
       "invalid extensible format"},
      {"valid bits 0", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         x.valid_bits = 0;
         return x;
       }()),
       "invalid valid-bits field"},
      {"valid bits 17 of 16", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         x.valid_bits = 17;
         return x;
       }()),
       "invalid valid-bits field"},
      {"foreign subtype", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         x.good_guid = false;
         return x;
       }()),
       "unsupported extensible subtype"},
      {"float with 24 valid bits", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         x.subformat = 3;
         x.bits = 32;
         // Float samples have to use all 32 bits, unlike integer PCM, where 24 valid bits in 32
         // are accepted.
         x.valid_bits = 24;
         return x;
       }()),
       "invalid floating-point valid-bits field"},
      {"8-bit PCM", with([] {
         Fmt x;
         x.bits = 8;
         return x;
       }()),
       "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
      {"20-bit PCM", with([] {
         Fmt x;
         x.bits = 20;
         return x;
       }()),
       "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
      {"64-bit float", with([] {
         Fmt x;
         x.tag = 3;
         x.bits = 64;
         return x;
       }()),
       "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
      {"16-bit float", with([] {
         Fmt x;
         x.tag = 3;
         x.bits = 16;
         return x;
       }()),
       "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
      {"ADPCM", with([] {
         Fmt x;
         x.tag = 2;
         return x;
       }()),
       "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
      {"extensible ADPCM", with([] {
         Fmt x;
         x.tag = 0xFFFE;
         x.subformat = 2;
         return x;
       }()),
       "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
      {"rate 0", with([] {
         Fmt x;
         // The derived byte rate is 0 as well and matches, so the rate itself has to be refused.
         x.rate = 0;
         return x;
       }()),
       "invalid sample rate or block alignment"},
      {"block align 3", with([] {
         Fmt x;
         // The derived byte rate follows the wrong alignment (48000 * 3), so the mismatch is with
         // the 2 bytes of a mono 16-bit frame.
         x.block_align = 3;
         return x;
       }()),
       "invalid sample rate or block alignment"},
      {"byte rate off by one", with([] {
         Fmt x;
         // The right value is 48000 * 2 = 96000.
         x.byte_rate = 96001;
         return x;
       }()),
       "invalid sample rate or block alignment"},
      // 0xFFFFFFFF * 4 wraps to 0xFFFFFFFC in 32 bits.
      {"byte rate that only matches in 32 bits", with([] {
         Fmt x;
         // Two 16-bit channels give an alignment of 4, so the true product is 17179869180.
         x.channels = 2;
         x.rate = 0xFFFFFFFFu;
         x.byte_rate = 0xFFFFFFFCu;
         return x;
       }()),
       "invalid sample rate or block alignment"},
      {"data before format", riff(data + fmt), "missing format or duplicate data chunk"},
      {"two data chunks", riff(fmt + data + data), "missing format or duplicate data chunk"},
      {"no data", riff(fmt + chunk("LIST", "abcd")), "missing, empty, or incomplete sample data"},
      {"no chunks", riff(""), "missing, empty, or incomplete sample data"},
      {"empty data", riff(fmt + chunk("data", "")), "missing, empty, or incomplete sample data"},
      {"7 bytes of stereo 16-bit",
       riff(chunk("fmt ",
                  [] {
                    Fmt x;
                    // A stereo 16-bit frame takes 4 bytes, so 7 bytes hold one frame and a broken
                    // second one. The pad byte brings the chunk to 8 bytes but is not counted as
                    // data.
                    x.channels = 2;
                    return x.body();
                  }()) +
            chunk("data", "1234567")),
       "missing, empty, or incomplete sample data"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.reason) << c.what;

  // Counterpart to the table: eight bytes of mono 16-bit data are four whole samples, and the same
  // builders yield a file that is read.
  EXPECT_EQ(read_error(riff(fmt + chunk("data", "12345678"))), "accepted");
}

// Takes raw bit patterns instead of floats, so a NaN reaches the file with exactly the bits given.
std::string float_file(std::initializer_list<uint32_t> bits) {
  Fmt f;
  f.tag = 3;
  f.bits = 32;
  std::string body;
  for (uint32_t b : bits) body += le32(b);
  return riff(chunk("fmt ", f.body()) + chunk("data", body));
}

TEST(WavReader, FloatSamples) {
  // Both infinities and three NaN patterns. The finite 0.5 in front means that checking just the
  // first sample would not be enough.
  for (uint32_t bad : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFFFFFFFu, 0x7F800001u}) {
    EXPECT_EQ(read_error(float_file({0x3F000000u, bad})), "non-finite sample") << std::hex << bad;
  }
  // The largest finite values of both signs have to pass unchanged, right next to the refused
  // infinities.
  const nam::WavImpulseResponse ir = read_bytes(float_file({0x7F7FFFFFu, 0xFF7FFFFFu, 0x80000000u}));
  ASSERT_EQ(ir.samples.size(), 3u);
  EXPECT_EQ(ir.samples[0], std::numeric_limits<float>::max());
  EXPECT_EQ(ir.samples[1], -std::numeric_limits<float>::max());
  // -0.0 compares equal to 0.0, so only the sign bit shows that it was kept.
  EXPECT_TRUE(std::signbit(ir.samples[2]));
}

TEST(WavReader, IntegerScalingAndLayout) {
  // The most negative sample of each size is exactly -1.
  for (uint32_t bits : {16u, 24u, 32u}) {
    Fmt f;
    f.bits = bits;
    const uint32_t bytes = bits / 8;
    std::string body(bytes, '\0');
    // The last byte is the most significant: for 24 bits the two samples are 00 00 80 and FF FF
    // 7F.
    body[bytes - 1] = char(0x80);                             // most negative
    body += std::string(bytes - 1, char(0xFF)) + char(0x7F);  // largest
    const nam::WavImpulseResponse ir = read_bytes(riff(chunk("fmt ", f.body()) + chunk("data", body)));
    ASSERT_EQ(ir.samples.size(), 2u);
    EXPECT_EQ(ir.samples[0], -1.0f) << bits;
    // Computed in double and rounded once to float. For 24 bits 8388607 / 8388608 is exact, while
    // for 32 bits the result rounds to 1.0f.
    EXPECT_EQ(ir.samples[1], static_cast<float>((std::ldexp(1.0, int(bits) - 1) - 1) / std::ldexp(1.0, int(bits) - 1)));
  }
  // Stereo L0 R0 L1 R1 L2 R2 comes back L0 L1 L2 R0 R1 R2.
  Fmt stereo;
  stereo.channels = 2;
  const nam::WavImpulseResponse ir =
      read_bytes(riff(chunk("fmt ", stereo.body()) + chunk("data", pcm16({1, -1, 2, -2, 3, -3}))));
  const float s = 1.0f / 32768.0f;
  EXPECT_EQ(ir.samples, (std::vector<float>{s, 2 * s, 3 * s, -s, -2 * s, -3 * s}));
  EXPECT_EQ(ir.sample_rate, 48000.0);
  EXPECT_EQ(ir.channels, 2);
}

TEST(WavReader, ChunkLayoutsThatAreAccepted) {
  // 16384 / 32768 = 0.5, the value expected in the rows that use this chunk.
  const std::string data = chunk("data", pcm16({16384}));
  const float half = 0.5f;
  Fmt f18;
  f18.body_size = 18;
  Fmt ext24in32;
  ext24in32.tag = 0xFFFE;
  ext24in32.bits = 32;
  // The sample is scaled by its 32-bit container, not by the 24 valid bits: 0x40000000 / 2^31 =
  // 0.5.
  ext24in32.valid_bits = 24;
  // The "abc" body in the first row has an odd length, so the reader must step over its pad byte
  // to find the format chunk.
  const struct {
    const char* what;
    std::string bytes;
    float first;
  } cases[] = {
      {"LIST before fmt", riff(chunk("LIST", "abc") + chunk("fmt ", Fmt{}.body()) + data), half},
      {"18-byte format", riff(chunk("fmt ", f18.body()) + data), half},
      {"bytes after the RIFF data", riff(chunk("fmt ", Fmt{}.body()) + data) + "trailing garbage", half},
      {"a second data chunk outside RIFF",
       [&] {
         const std::string inside = chunk("fmt ", Fmt{}.body()) + data;
         // The second data chunk starts after the end given by the RIFF size and is ignored;
         // inside the RIFF data it would be refused as a duplicate.
         return riff(inside) + chunk("data", pcm16({1}));
       }(),
       half},
      {"24 valid bits in 32", riff(chunk("fmt ", ext24in32.body()) + chunk("data", le32(0x40000000u))), half},
  };
  for (const auto& c : cases) {
    const nam::WavImpulseResponse ir = read_bytes(c.bytes);
    // One sample also proves that nothing was appended from behind the RIFF data. The check has to
    // stop the test before samples[0] is read.
    ASSERT_EQ(ir.samples.size(), 1u) << c.what;
    EXPECT_EQ(ir.samples[0], c.first) << c.what;
  }
}

// Unsigned 8-bit and 64-bit float files from a real writer are refused for their format, and the
// message has to carry the full path.
TEST(WavReader, RefusedFixtures) {
  for (const char* name : {"sf_pcm_u8_mono.wav", "sf_double_stereo.wav"}) {
    const std::string path = tq::test::data_path(std::string("docs/") + name);
    try {
      nam::read_wav_impulse_response(path);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not load WAV impulse response [" + path +
                                           "]: supported formats are PCM 16/24/32-bit and IEEE float 32-bit");
    }
  }
  const std::string dir = tq::test::scratch_dir("wav_reader");
  // The directory itself is the second path. On some platforms a directory opens as a stream and
  // fails only when read, yet the same "cannot open file" is expected.
  for (const std::string& path : {dir + "/missing.wav", dir}) {
    try {
      nam::read_wav_impulse_response(path);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not load WAV impulse response [" + path + "]: cannot open file");
    }
  }
}

}  // namespace
