#include "plugin/vellox_tonequarry.h"

namespace mpc {

VelloxTonequarry::VelloxTonequarry() {
  name = "Vellox Tonequarry";
  vendor = "ZARNEXT";
  unique_id = 0x4265714E;  // 'BeqN'
  version = 1220;
  is_instrument = false;
  num_inputs = 2;
  num_outputs = 2;
  midi_in = false;
  midi_out = false;
  initial_delay = 0;
  tail_size = 1;
}

VelloxTonequarry::~VelloxTonequarry() = default;

void VelloxTonequarry::prepare(double, int32_t) {}

void VelloxTonequarry::reset() {}

void VelloxTonequarry::process(const ProcessContext&) TQ_NONBLOCKING {}

void VelloxTonequarry::write_extra_state(std::vector<uint8_t>&) {}

void VelloxTonequarry::read_extra_state(const uint8_t*, size_t) {}

}  // namespace mpc
