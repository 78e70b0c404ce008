#include "plugin/effects/preamp_stage.h"

namespace mpc {

// Passes its signal through until the stage is built.
void PreampStage::prepare(float fs) TQ_NONBLOCKING { fs_ = fs; }
void PreampStage::reset() TQ_NONBLOCKING {}
void PreampStage::update(const EffectSettings& settings) TQ_NONBLOCKING { settings_ = settings; }
float PreampStage::process_sample(float x) TQ_NONBLOCKING { return x; }
float PreampStage::fuzz_sample(float x) TQ_NONBLOCKING { return x; }

}  // namespace mpc
