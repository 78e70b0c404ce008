/*
 * Builds the parameter descriptors in one pass, where the position of each push_back becomes the
 * parameter's index. The builders knob, toggle and choice all go through make, which sets the
 * fields that are the same for every entry. Only position ties a row to its ParamIndex name, so a
 * row added, dropped or moved here needs the same change in the enum, or later indices address the
 * wrong parameter. The delay and echo times share one note list.
 */
#include "plugin/parameter_table.h"

namespace mpc {

namespace {

// Skew 1 and log false give every numeric entry a linear mapping: bass at 5 on 0 to 10 normalises
// to 0.5.
ParamInfo make(ParamKind kind, const char* id, const char* name, const char* unit, float min, float max,
               float default_value, int32_t decimals, std::vector<std::string> choices = {}) {
  ParamInfo p;
  p.kind = kind;
  p.id = id;
  p.name = name;
  p.unit = unit;
  p.min = min;
  p.max = max;
  p.default_value = default_value;
  p.skew = 1.0f;
  p.log = false;
  p.decimals = decimals;
  p.automatable = true;
  p.choices = std::move(choices);
  return p;
}

ParamInfo knob(const char* id, const char* name, float default_value) {
  return make(ParamKind::Float, id, name, "", 0.0f, 10.0f, default_value, 1);
}

ParamInfo toggle(const char* id, const char* name, float default_value = 0.0f) {
  return make(ParamKind::Bool, id, name, "", 0.0f, 1.0f, default_value, 2);
}

ParamInfo choice(const char* id, const char* name, std::vector<std::string> choices, int default_index) {
  // size() is unsigned, so an empty list would wrap around on the subtraction; the eight note
  // values give a maximum of 7.
  const float max = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
  return make(ParamKind::Choice, id, name, "", 0.0f, max, static_cast<float>(default_index), 2, std::move(choices));
}

}  // namespace

const std::vector<std::string>& note_value_choices() {
  // Choices normalise as index / (count - 1), so the list length matters as much as its order:
  // index 4 is stored as 4/7, which nine entries would read back as 5.
  static const std::vector<std::string> notes{"1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2"};
  return notes;
}

std::vector<ParamInfo> make_parameter_table(const std::vector<std::string>& model_choices, int default_model,
                                            const std::vector<std::string>& cab_choices, int default_cab) {
  std::vector<ParamInfo> t;
  // Only a capacity hint; the static_assert on kNumParams checks the enum, not the number of rows
  // pushed here.
  t.reserve(kNumParams);
  t.push_back(make(ParamKind::Float, "output", "Output", "dB", -24.0f, 12.0f, 0.0f, 1));
  t.push_back(make(ParamKind::Float, "input", "Input", "dB", -24.0f, 24.0f, 0.0f, 1));
  // The default of -80 lies below NoiseGate::kOffBelowDb (-79), the level at which the gate counts
  // as off.
  t.push_back(make(ParamKind::Float, "gate", "Gate", "dB", -80.0f, -30.0f, -80.0f, 0));
  t.push_back(make(ParamKind::Float, "bass", "Bass", "", 0.0f, 10.0f, 5.0f, 1));
  t.push_back(make(ParamKind::Float, "middle", "Middle", "", 0.0f, 10.0f, 5.0f, 1));
  t.push_back(make(ParamKind::Float, "treble", "Treble", "", 0.0f, 10.0f, 5.0f, 1));
  t.push_back(toggle("eq", "EQ", 1.0f));
  t.push_back(toggle("norm", "Normalize", 1.0f));
  // The default index is passed on unchecked; to_normalized later clamps it to the list.
  t.push_back(choice("model", "Model", model_choices, default_model));
  t.push_back(choice("cab", "Cab IR", cab_choices, default_cab));
  t.push_back(choice("quality", "Quality", {"Lite", "Full"}, 0));
  t.push_back(choice("looppos", "Loop Position", {"In Loop", "After Cab"}, 0));
  t.push_back(toggle("comp_on", "Comp On"));
  t.push_back(knob("comp_sus", "Comp Sustain", 5.0f));
  t.push_back(knob("comp_lvl", "Comp Level", 5.0f));
  t.push_back(toggle("drv_on", "Drive On"));
  t.push_back(knob("drv_drive", "Drive Drive", 4.0f));
  t.push_back(knob("drv_tone", "Drive Tone", 5.0f));
  t.push_back(knob("drv_lvl", "Drive Level", 5.0f));
  t.push_back(toggle("fz_on", "Fuzz On"));
  t.push_back(knob("fz_fuzz", "Fuzz Fuzz", 6.0f));
  t.push_back(knob("fz_starve", "Fuzz Bias", 5.0f));
  t.push_back(knob("fz_lvl", "Fuzz Volume", 5.0f));
  t.push_back(toggle("ch_on", "Chorus On"));
  t.push_back(knob("ch_rate", "Chorus Rate", 3.0f));
  t.push_back(knob("ch_depth", "Chorus Depth", 5.0f));
  t.push_back(knob("ch_mix", "Chorus Mix", 5.0f));
  t.push_back(toggle("vb_on", "Vibrato On"));
  t.push_back(knob("vb_rate", "Vibrato Rate", 5.0f));
  t.push_back(knob("vb_depth", "Vibrato Depth", 5.0f));
  t.push_back(knob("vb_rise", "Vibrato Rise", 3.0f));
  t.push_back(toggle("ph_on", "Phaser On"));
  t.push_back(knob("ph_rate", "Phaser Rate", 3.0f));
  t.push_back(knob("ph_depth", "Phaser Depth", 6.0f));
  t.push_back(knob("ph_res", "Phaser Resonance", 4.0f));
  t.push_back(toggle("fl_on", "Flanger On"));
  t.push_back(knob("fl_rate", "Flanger Rate", 3.0f));
  t.push_back(knob("fl_depth", "Flanger Depth", 6.0f));
  t.push_back(knob("fl_manual", "Flanger Manual", 4.0f));
  t.push_back(knob("fl_fb", "Flanger Feedback", 5.0f));
  t.push_back(toggle("dl_on", "Delay On"));
  // Index 4 is "1/8D"; the echo below starts at index 2, "1/8".
  t.push_back(choice("dl_time", "Delay Time", note_value_choices(), 4));
  t.push_back(knob("dl_fb", "Delay Feedback", 4.0f));
  t.push_back(knob("dl_mix", "Delay Mix", 3.0f));
  t.push_back(toggle("ec_on", "Echo On"));
  t.push_back(choice("ec_time", "Echo Time", note_value_choices(), 2));
  t.push_back(knob("ec_rep", "Echo Repeats", 4.0f));
  t.push_back(knob("ec_mix", "Echo Mix", 3.0f));
  t.push_back(toggle("rv_on", "Reverb On"));
  t.push_back(choice("rv_type", "Reverb Type", {"Room", "Hall", "Plate", "Shimmer"}, 1));
  t.push_back(knob("rv_decay", "Reverb Decay", 4.0f));
  t.push_back(knob("rv_tone", "Reverb Tone", 6.0f));
  t.push_back(knob("rv_mix", "Reverb Mix", 3.0f));
  // Stays last to match kParamFzFat at index 53; placed beside the other fuzz rows it would shift
  // everything from the chorus on by one.
  t.push_back(toggle("fz_fat", "Fuzz Fat"));
  return t;
}

}  // namespace mpc
