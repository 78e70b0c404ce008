#include "plugin/effects/flanger_section.h"

namespace mpc {

// Passes its signal through until the section is built.
void FlangerSection::prepare(float fs) { fs_ = fs; }
void FlangerSection::reset() TQ_NONBLOCKING {}
void FlangerSection::setup(const UnitSettings&, double, bool) TQ_NONBLOCKING {}
void FlangerSection::process(float&, float&) TQ_NONBLOCKING {}

}  // namespace mpc
