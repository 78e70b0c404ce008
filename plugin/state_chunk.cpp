// The program chunk of mpc::Plugin: "MPCP", version 2, every parameter by id with
// its plain and normalised value, then the plugin's own state block.
#include <cmath>
#include <cstring>

#include "plugin/plugin_base.h"

namespace mpc {

namespace {

constexpr uint8_t kMagic[4] = {'M', 'P', 'C', 'P'};
constexpr uint32_t kVersion = 2;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_f32(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32(out, bits);
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float get_f32(const uint8_t* p) {
  const uint32_t bits = get_u32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

const std::vector<uint8_t>& Plugin::get_chunk() {
  chunk_.clear();
  for (const uint8_t b : kMagic) chunk_.push_back(b);  // insert() of the array trips GCC 12's bounds warning
  put_u32(chunk_, kVersion);
  put_u32(chunk_, static_cast<uint32_t>(num_params()));
  for (int32_t i = 0; i < num_params(); ++i) {
    const ParamInfo& info = param_info(i);
    const size_t length = info.id.size() > 255 ? 255 : info.id.size();
    chunk_.push_back(static_cast<uint8_t>(length));
    chunk_.insert(chunk_.end(), info.id.begin(), info.id.begin() + static_cast<std::ptrdiff_t>(length));
    // One read of the cell: a host writing in between must not make the two disagree.
    const float normalized = normalized_value(i);
    put_f32(chunk_, to_plain(info, normalized));
    put_f32(chunk_, normalized);
  }
  std::vector<uint8_t> extra;
  write_extra_state(extra);
  put_u32(chunk_, static_cast<uint32_t>(extra.size()));
  chunk_.insert(chunk_.end(), extra.begin(), extra.end());
  return chunk_;
}

bool Plugin::set_chunk(const void* data, size_t size) {
  if (!data || size < 12) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (std::memcmp(bytes, kMagic, 4) != 0) return false;
  const uint32_t version = get_u32(bytes + 4);
  const uint32_t count = get_u32(bytes + 8);
  const size_t value_bytes = version >= 2 ? 8 : 4;
  size_t p = 12;
  // Every bound is checked as "what remains", which cannot wrap.
  for (uint32_t e = 0; e < count; ++e) {
    if (p >= size) return false;
    const size_t length = bytes[p];
    if (size - p - 1 < length + value_bytes) return false;
    const char* id = reinterpret_cast<const char*>(bytes + p + 1);
    const float plain = get_f32(bytes + p + 1 + length);
    const float stored = version >= 2 ? get_f32(bytes + p + 1 + length + 4) : NAN;
    p += 1 + length + value_bytes;

    int32_t index = -1;
    for (int32_t i = 0; i < num_params(); ++i) {
      const std::string& pid = param_info(i).id;
      if (pid.size() == length && std::memcmp(pid.data(), id, length) == 0) {
        index = i;
        break;
      }
    }
    // A value that is not a number keeps the parameter as it is.
    if (index < 0 || !std::isfinite(plain)) continue;
    const ParamInfo& info = param_info(index);
    float v;
    if (stored >= 0.0f && stored <= 1.0f &&
        std::fabs(to_plain(info, stored) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f) {
      v = stored;
    } else {
      v = to_normalized(info, plain);
    }
    if (store_normalized(index, v)) parameter_changed(index, plain_value(index));
  }
  if (size - p >= 4) {
    const uint32_t extra = get_u32(bytes + p);
    if (extra != 0 && size - p - 4 >= extra) read_extra_state(bytes + p + 4, extra);
  }
  request_reset();
  return true;
}

}  // namespace mpc
