/*
 * Wraps a Plugin made by the factory in the C record a VST2 host works with, and forwards the
 * host's parameter and audio calls to it. create_effect links record and plugin both ways; later
 * calls find the plugin through effect->object and do nothing, or return 0, when it is null.
 * Exceptions from creating, setting and processing are caught here so that none reaches the host.
 */
#include "plugin/effect_record.h"

#include <cstdlib>
#include <new>

namespace mpc {

namespace {

Plugin* plugin_of(vst2::Effect* effect) { return effect ? static_cast<Plugin*>(effect->object) : nullptr; }

}  // namespace

vst2::Effect* create_effect(vst2::HostCallback host, PluginFactory factory) {
  try {
    // A host that reports version 0 is turned away before anything is allocated; a null callback
    // skips the test.
    if (host && host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    Plugin* plugin = factory ? factory() : nullptr;
    if (!plugin) return nullptr;
    // Zeroed memory leaves the fields not set below at zero. It comes from calloc because effClose
    // releases it with std::free.
    auto* effect = static_cast<vst2::Effect*>(std::calloc(1, sizeof(vst2::Effect)));
    if (!effect) {
      delete plugin;
      return nullptr;
    }
    effect->magic = vst2::kEffectMagic;
    effect->dispatcher = &dispatch;
    effect->setParameter = &set_parameter;
    effect->getParameter = &get_parameter;
    effect->numPrograms = plugin->num_programs() > 0 ? plugin->num_programs() : 1;
    effect->numParams = plugin->num_params();
    effect->numInputs = plugin->num_inputs;
    effect->numOutputs = plugin->num_outputs;
    effect->flags =
        vst2::effFlagsCanReplacing | vst2::effFlagsProgramChunks | (plugin->is_instrument ? vst2::effFlagsIsSynth : 0);
    effect->initialDelay = plugin->initial_delay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->unique_id;
    effect->version = plugin->version;
    effect->processReplacing = &process_replacing;
    plugin->effect = effect;
    plugin->host_callback = host;
    return effect;
  } catch (...) {
    // A constructor that throws has already released the object's memory.
    return nullptr;
  }
}

void set_parameter(vst2::Effect* effect, int32_t index, float value) {
  try {
    if (Plugin* plugin = plugin_of(effect)) plugin->set_normalized(index, value);
  } catch (...) {
  }
}

float get_parameter(vst2::Effect* effect, int32_t index) {
  Plugin* plugin = plugin_of(effect);
  return plugin ? plugin->normalized_value(index) : 0.0f;
}

void process_replacing(vst2::Effect* effect, float** inputs, float** outputs, int32_t frames) TQ_NONBLOCKING {
  Plugin* plugin = plugin_of(effect);
  if (!plugin || frames < 1) return;
  try {
    plugin->audio_callback(inputs, outputs, frames);
  } catch (...) {
  }
}

}  // namespace mpc
