// The library's one static registration unit, in the lowest layer that knows
// every built-in architecture. Namespace-scope objects of one translation unit
// are initialised in the order they are written, so this file fixes the
// start-up order: the activations, then the architecture parsers. Nothing
// refers to this unit by name: the build links it whole into every program, so
// a static archive cannot drop it.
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
#include "wavenet/wavenet_dispatch.h"

namespace nam {

namespace {
[[maybe_unused]] const bool activations_ready = (activations::activation_registry(), true);
const ConfigParserRegistrar container_parser("SlimmableContainer", container::parse_container_config);
const ConfigParserRegistrar convnet_parser("ConvNet", convnet::create_config);
const ConfigParserRegistrar linear_parser("Linear", linear::parse_linear_config);
const ConfigParserRegistrar lstm_parser("LSTM", lstm::create_config);
const ConfigParserRegistrar sequential_parser("Sequential", sequential::parse_sequential_config);
const ConfigParserRegistrar wavenet_parser("WaveNet", wavenet::parse_wavenet_architecture);
}  // namespace

}  // namespace nam
