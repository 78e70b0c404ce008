#pragma once
// The eight factory programs of VelloxTonequarry.
#include <vector>

#include "plugin/plugin_base.h"

namespace mpc {

// The default plain value of every parameter, in index order. Thread: any.
std::vector<float> default_values(const std::vector<ParamInfo>& table);

// The factory programs in program order, each holding a value for every parameter
// of table: the defaults with the program's own settings applied. Thread: any.
std::vector<Program> make_factory_programs(const std::vector<ParamInfo>& table);

}  // namespace mpc
