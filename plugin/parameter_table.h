#pragma once
// The 54 parameters of VelloxTonequarry in their fixed index order. The audio
// process, the effect chain, the state chunk and the descriptor address them by
// these indices.
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/plugin_base.h"

namespace mpc {

enum ParamIndex : int32_t {
  kParamOutput = 0,
  kParamInput,
  kParamGate,
  kParamBass,
  kParamMiddle,
  kParamTreble,
  kParamEq,
  kParamNorm,
  kParamModel,
  kParamCab,
  kParamQuality,
  kParamLoopPos,
  kParamCompOn,
  kParamCompSus,
  kParamCompLvl,
  kParamDrvOn,
  kParamDrvDrive,
  kParamDrvTone,
  kParamDrvLvl,
  kParamFzOn,
  kParamFzFuzz,
  kParamFzStarve,
  kParamFzLvl,
  kParamChOn,
  kParamChRate,
  kParamChDepth,
  kParamChMix,
  kParamVbOn,
  kParamVbRate,
  kParamVbDepth,
  kParamVbRise,
  kParamPhOn,
  kParamPhRate,
  kParamPhDepth,
  kParamPhRes,
  kParamFlOn,
  kParamFlRate,
  kParamFlDepth,
  kParamFlManual,
  kParamFlFb,
  kParamDlOn,
  kParamDlTime,
  kParamDlFb,
  kParamDlMix,
  kParamEcOn,
  kParamEcTime,
  kParamEcRep,
  kParamEcMix,
  kParamRvOn,
  kParamRvType,
  kParamRvDecay,
  kParamRvTone,
  kParamRvMix,
  kParamFzFat,
  kNumParams
};
static_assert(kNumParams == 54, "parameter count");

// The note values of the delay and echo times, in choice order. Thread: any.
const std::vector<std::string>& note_value_choices();

// The parameter descriptors in index order; the model and cab choices come from the
// content library. Thread: any.
std::vector<ParamInfo> make_parameter_table(const std::vector<std::string>& model_choices, int default_model,
                                            const std::vector<std::string>& cab_choices, int default_cab);

}  // namespace mpc
