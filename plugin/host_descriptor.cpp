// The host descriptor and bulk parameter requests ('MPcs') of mpc::Plugin.
#include "plugin/plugin_base.h"

namespace mpc {

int32_t Plugin::mpcs_request(int32_t, void*) { return 0; }

}  // namespace mpc
