// The program chunk of mpc::Plugin.
#include "plugin/plugin_base.h"

namespace mpc {

const std::vector<uint8_t>& Plugin::get_chunk() {
  chunk_.clear();
  return chunk_;
}

bool Plugin::set_chunk(const void*, size_t) { return false; }

}  // namespace mpc
