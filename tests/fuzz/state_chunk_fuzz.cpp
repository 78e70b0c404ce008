// libFuzzer target: arbitrary bytes as a program chunk. A chunk is either refused or
// applied; every stored value stays a number in [0, 1], and what the plugin writes
// back is always accepted.
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/vellox_tonequarry.h"

namespace {

// A scratch plugin folder with one model and one cabinet IR, so that the extra
// state finds files by name; without a writable /tmp the plugin has no content.
std::string content_folder() {
  char dir[] = "/tmp/tq-chunk-fuzz-XXXXXX";
  if (!mkdtemp(dir)) return "/nonexistent/tq-fuzz";
  const std::string root = dir;
  for (const char* sub : {"/Content", "/Content/Models", "/Content/IRs"}) mkdir((root + sub).c_str(), 0700);
  for (const char* file : {"/Content/Models/Amp.nam", "/Content/IRs/Cab.wav"}) {
    if (std::FILE* f = std::fopen((root + file).c_str(), "wb")) std::fclose(f);
  }
  return root;
}

mpc::VelloxTonequarry& plugin() {
  static mpc::VelloxTonequarry* p = new mpc::VelloxTonequarry(content_folder());
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mpc::VelloxTonequarry& p = plugin();
  // An exact-size copy so that any read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  p.set_chunk(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  for (int32_t i = 0; i < p.num_params(); ++i) {
    const float v = p.normalized_value(i);
    if (!(v >= 0.0f && v <= 1.0f)) std::abort();
  }
  const std::vector<uint8_t> written = p.get_chunk();
  if (!p.set_chunk(written.data(), written.size())) std::abort();
  if (p.get_chunk() != written) std::abort();
  return 0;
}
