#include "plugin/effects/phaser_section.h"

namespace mpc {

// Passes its signal through until the section is built.
void PhaserSection::prepare(float fs) { fs_ = fs; }
void PhaserSection::reset() TQ_NONBLOCKING {}
void PhaserSection::setup(const UnitSettings&, double, bool) TQ_NONBLOCKING {}
void PhaserSection::process(float&, float&) TQ_NONBLOCKING {}

}  // namespace mpc
