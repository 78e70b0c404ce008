#include "plugin/effects/delay_section.h"

namespace mpc {

// Passes its signal through until the section is built.
void DelaySection::prepare(float fs) { fs_ = fs; }
void DelaySection::reset() TQ_NONBLOCKING {}
void DelaySection::setup(const UnitSettings&, double, bool) TQ_NONBLOCKING {}
void DelaySection::process(float&, float&) TQ_NONBLOCKING {}

}  // namespace mpc
