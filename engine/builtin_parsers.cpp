// The library's one static registration unit. Namespace-scope objects of one
// translation unit are initialised in the order they are written, so this file
// fixes the start-up order: the activations, the version constants, then the
// architecture parsers.
//
// Each architecture's owner adds its registrar line below, in the order shown,
// once its parser function exists.
#include <string>

#include "engine/config_parser_registry.h"
#include "engine/version.h"

namespace nam {

const std::string current_version = "0.7.0";
const std::string earliest_version = "0.5.0";

namespace detail {
void builtin_parsers_anchor() {}
}  // namespace detail

namespace {
// "SlimmableContainer"
// "ConvNet"
// "Linear"
// "LSTM"
// "Sequential"
// "WaveNet"
}  // namespace

}  // namespace nam
