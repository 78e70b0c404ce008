#pragma once
// The effect record that connects one mpc::Plugin to the host, and the C callbacks
// stored in it. Every callback finds its plugin through the record's object field
// and catches everything: no exception ever reaches the host.
#include <cstdint>

#include "base/realtime.h"
#include "plugin/plugin_base.h"
#include "plugin/vst2.h"

namespace mpc {

// Makes a new plugin object; may throw or return null.
using PluginFactory = Plugin* (*)();

// The entry point's work: asks a given host for its version (a zero answer gives
// null), builds the plugin, fills a zero-initialised record. Null on any failure,
// with nothing left allocated. Thread: the host's calling thread.
vst2::Effect* create_effect(vst2::HostCallback host, PluginFactory factory);

// The record's dispatcher (dispatcher.cpp). Thread: any host thread except audio,
// apart from effProcessEvents.
intptr_t dispatch(vst2::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// setParameter: stores a normalised value (NaN ignored, clamped to [0, 1]).
// Thread: any host thread.
void set_parameter(vst2::Effect* effect, int32_t index, float value);
// getParameter: the stored normalised value, 0 for a bad index. Thread: any.
float get_parameter(vst2::Effect* effect, int32_t index);
// processReplacing. Thread: audio.
void process_replacing(vst2::Effect* effect, float** inputs, float** outputs, int32_t frames) TQ_NONBLOCKING;

}  // namespace mpc
