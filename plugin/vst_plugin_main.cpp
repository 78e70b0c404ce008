// The library's one exported symbol.
#include "plugin/effect_record.h"
#include "plugin/vellox_tonequarry.h"

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres();
}
#endif

namespace {

mpc::Plugin* make_plugin() { return new mpc::VelloxTonequarry(); }

#if defined(__GLIBCXX__)
// The C++ runtime is linked in statically, so its exception emergency pool belongs
// to this library; give it back when the host unloads us, or every load and unload
// cycle of a host's plugin scan would leak it.
__attribute__((destructor)) void release_runtime_pool() { __gnu_cxx::__freeres(); }
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::Effect* VSTPluginMain(vst2::HostCallback host) {
  return mpc::create_effect(host, &make_plugin);
}
