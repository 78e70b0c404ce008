// The library's one exported symbol.
#include "plugin/effect_record.h"
#include "plugin/vellox_tonequarry.h"

namespace {

mpc::Plugin* make_plugin() { return new mpc::VelloxTonequarry(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::Effect* VSTPluginMain(vst2::HostCallback host) {
  return mpc::create_effect(host, &make_plugin);
}
