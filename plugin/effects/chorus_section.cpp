#include "plugin/effects/chorus_section.h"

namespace mpc {

// Passes its signal through until the section is built.
void ChorusSection::prepare(float fs) { fs_ = fs; }
void ChorusSection::reset() TQ_NONBLOCKING {}
void ChorusSection::setup(const UnitSettings&, double, bool) TQ_NONBLOCKING {}
void ChorusSection::process(float&, float&) TQ_NONBLOCKING {}

}  // namespace mpc
