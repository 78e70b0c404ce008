#include "plugin/effects/tape_echo.h"

namespace mpc {

// Passes its signal through until the effect is built.
void TapeEcho::prepare(float fs) { fs_ = fs; }
void TapeEcho::reset() TQ_NONBLOCKING {}
void TapeEcho::process(float*, float*, int32_t, const EffectSettings&, double) TQ_NONBLOCKING {}

}  // namespace mpc
