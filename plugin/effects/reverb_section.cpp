#include "plugin/effects/reverb_section.h"

namespace mpc {

// Passes its signal through until the section is built.
void ReverbSection::prepare(float fs) { fs_ = fs; }
void ReverbSection::reset() TQ_NONBLOCKING {}
void ReverbSection::setup(const UnitSettings&, double, bool) TQ_NONBLOCKING {}
void ReverbSection::process(float&, float&) TQ_NONBLOCKING {}

}  // namespace mpc
