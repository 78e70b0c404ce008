// The incoming MIDI queue and the MPE settings request of mpc::Plugin.
#include "plugin/plugin_base.h"

namespace mpc {

void Plugin::process_events(const vst2::Events*) TQ_NONBLOCKING {}

void Plugin::order_midi_queue(int32_t) TQ_NONBLOCKING {}

int32_t Plugin::mpe_request(int32_t, void*) { return 0; }

}  // namespace mpc
