/*
 * Builds complete programs by laying short lists of settings over the table's defaults. The lists
 * live in one static vector, made on first use and then only read. make_factory_programs() copies
 * the defaults for each entry, writes its settings by index and returns a fresh vector, so a
 * caller may change the result freely.
 */
#include "plugin/programs.h"

#include <utility>

#include "plugin/parameter_table.h"

namespace mpc {

namespace {

struct Setting {
  ParamIndex index;
  float value;
};

struct FactoryProgram {
  const char* name;
  std::vector<Setting> settings;
};

const std::vector<FactoryProgram>& factory_programs() {
  static const std::vector<FactoryProgram> programs{
      {"Default", {}},
      {"Clean + Verb", {{kParamRvOn, 1}, {kParamRvMix, 2.5f}, {kParamCompOn, 1}, {kParamCompSus, 4}}},
      {"Crunch + Drive",
       {{kParamDrvOn, 1},
        {kParamDrvDrive, 3},
        {kParamDrvLvl, 6},
        {kParamDlOn, 1},
        {kParamDlMix, 2},
        {kParamRvOn, 1},
        {kParamRvMix, 2}}},
      {"Velcro Fuzz", {{kParamFzOn, 1}, {kParamFzFuzz, 7}, {kParamFzStarve, 6}, {kParamFzLvl, 5}}},
      {"Wide Chorus", {{kParamChOn, 1}, {kParamChMix, 5}, {kParamRvOn, 1}, {kParamRvMix, 2}}},
      {"Tape Echo Lead",
       {{kParamDrvOn, 1},
        {kParamDrvDrive, 5},
        {kParamEcOn, 1},
        {kParamEcMix, 3.5f},
        {kParamEcRep, 4.5f},
        {kParamRvOn, 1},
        {kParamRvMix, 2}}},
      {"Jet Flanger", {{kParamFlOn, 1}, {kParamFlRate, 2}, {kParamFlFb, 7}, {kParamPhOn, 0}}},
      {"Vibrato Swirl", {{kParamVbOn, 1}, {kParamVbDepth, 6}, {kParamPhOn, 1}, {kParamPhRate, 2}, {kParamRvOn, 1}}},
  };
  return programs;
}

}  // namespace

std::vector<float> default_values(const std::vector<ParamInfo>& table) {
  std::vector<float> values;
  values.reserve(table.size());
  for (const ParamInfo& p : table) values.push_back(p.default_value);
  return values;
}

std::vector<Program> make_factory_programs(const std::vector<ParamInfo>& table) {
  const std::vector<float> defaults = default_values(table);
  std::vector<Program> programs;
  for (const FactoryProgram& f : factory_programs()) {
    // Starting from a full copy means that a program with no settings, such as "Default", equals
    // the defaults exactly.
    Program p{f.name, defaults};
    for (const Setting& s : f.settings) {
      // An index beyond the table is skipped, so a table shorter than the parameter enumeration
      // cannot cause a write past the end of values.
      if (static_cast<size_t>(s.index) < p.values.size()) p.values[static_cast<size_t>(s.index)] = s.value;
    }
    programs.push_back(std::move(p));
  }
  return programs;
}

}  // namespace mpc
