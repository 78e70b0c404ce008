// The library's one static registration unit. Namespace-scope objects of one
// translation unit are initialised in the order they are written, so this file
// fixes the start-up order: the activations, the version constants, then the
// architecture parsers. The registry's lookups call builtin_parsers_anchor(), so
// this unit is linked in wherever the registry is, even from a static archive.
//
// Each architecture's owner adds its registrar line below, in the order shown,
// once its parser function exists.
#include <string>

#include "engine/activations.h"
#include "engine/config_parser_registry.h"
#include "engine/container_model.h"
#include "engine/convnet.h"
#include "engine/linear.h"
#include "engine/lstm.h"
#include "engine/sequential_model.h"
#include "engine/version.h"
#include "wavenet/wavenet_dispatch.h"

namespace nam {

namespace {
const bool activations_ready = (activations::activation_registry(), true);
}  // namespace

const std::string current_version = "0.7.0";
const std::string earliest_version = "0.5.0";

namespace detail {
void builtin_parsers_anchor() { static_cast<void>(activations_ready); }
}  // namespace detail

namespace {
const ConfigParserRegistrar container_parser("SlimmableContainer", container::parse_container_config);
const ConfigParserRegistrar convnet_parser("ConvNet", convnet::create_config);
const ConfigParserRegistrar linear_parser("Linear", linear::parse_linear_config);
const ConfigParserRegistrar lstm_parser("LSTM", lstm::create_config);
const ConfigParserRegistrar sequential_parser("Sequential", sequential::parse_sequential_config);
const ConfigParserRegistrar wavenet_parser("WaveNet", wavenet::parse_wavenet_architecture);
}  // namespace

}  // namespace nam
