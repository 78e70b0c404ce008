#pragma once
// VelloxTonequarry: the guitar amp and effects plugin on top of mpc::Plugin.
#include <cstdint>
#include <vector>

#include "engine/realtime.h"
#include "plugin/plugin_base.h"

namespace mpc {

class VelloxTonequarry : public Plugin {
 public:
  // Thread: the host thread that calls VSTPluginMain.
  VelloxTonequarry();
  ~VelloxTonequarry() override;

  // Thread: dispatcher (resume) or audio (on demand).
  void prepare(double sample_rate, int32_t max_block_size) override;
  // Thread: dispatcher (resume) or audio.
  void reset() override;
  // Thread: audio.
  void process(const ProcessContext& context) TQ_NONBLOCKING override;
  // Thread: dispatcher.
  void write_extra_state(std::vector<uint8_t>& out) override;
  // Thread: dispatcher.
  void read_extra_state(const uint8_t* data, size_t size) override;
};

}  // namespace mpc
