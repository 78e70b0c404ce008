#pragma once
// What every WAV reader here shares of the RIFF/WAVE format: the format tags,
// little-endian fields and the decoding of one sample. The readers differ in what
// they accept around it.
#include <cstdint>
#include <cstring>

namespace nam::wav {

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;

inline uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// One little-endian sample of bits (16, 24 or 32) bits: IEEE float as stored when
// is_float (bits 32), PCM scaled to [-1, 1) otherwise. Thread: any.
inline float decode_sample(const unsigned char* p, unsigned bits, bool is_float) {
  uint32_t u = 0;
  for (unsigned b = 0; b < bits / 8u; ++b) u |= static_cast<uint32_t>(p[b]) << (8u * b);
  if (is_float) {
    float value;
    std::memcpy(&value, &u, sizeof value);
    return value;
  }
  int64_t s = u;
  if (u & (uint32_t{1} << (bits - 1))) s -= int64_t{1} << bits;
  return static_cast<float>(static_cast<double>(s) / static_cast<double>(uint64_t{1} << (bits - 1)));
}

}  // namespace nam::wav
