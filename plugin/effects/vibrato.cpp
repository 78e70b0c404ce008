#include "plugin/effects/vibrato.h"

namespace mpc {

// Passes its signal through until the effect is built.
void Vibrato::prepare(float fs) { fs_ = fs; }
void Vibrato::reset() TQ_NONBLOCKING {}
void Vibrato::process(float*, float*, int32_t, const EffectSettings&) TQ_NONBLOCKING {}

}  // namespace mpc
