#include "plugin/effects/post_chain.h"

namespace mpc {

void PostChain::prepare(float fs) {
  modulation_.prepare(fs);
  time_.prepare(fs);
  vibrato_.prepare(fs);
  echo_.prepare(fs);
  modulation_.reset();
  time_.reset();
}

void PostChain::reset() TQ_NONBLOCKING {
  modulation_.reset();
  time_.reset();
  vibrato_.reset();
  echo_.reset();
}

void PostChain::process(float* left, float* right, int32_t n, const EffectSettings& s, double tempo) TQ_NONBLOCKING {
  modulation_unit_settings(s, modulation_settings_);
  time_unit_settings(s, time_settings_);
  modulation_.process(left, right, n, modulation_settings_, tempo);
  vibrato_.process(left, right, n, s);
  echo_.process(left, right, n, s, tempo);
  time_.process(left, right, n, time_settings_, tempo);
  // Make-up gain: not built yet, unity.
}

}  // namespace mpc
