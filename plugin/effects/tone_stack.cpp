#include "plugin/effects/tone_stack.h"

namespace mpc {

// Passes its signal through until the equaliser is built.
void ToneStack::reset() TQ_NONBLOCKING {}
void ToneStack::update(float, float, float, float) TQ_NONBLOCKING {}
float ToneStack::process_sample(float x) TQ_NONBLOCKING { return x; }

}  // namespace mpc
