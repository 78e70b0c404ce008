// The audio callback of mpc::Plugin: turns one processReplacing call into one
// process call with a ProcessContext.
#include <algorithm>

#include "plugin/flush_to_zero.h"
#include "plugin/plugin_base.h"

namespace mpc {

namespace {

// Preparing on demand runs inside the audio callback, on the first block after a
// rate or block-size change when the host skipped resume; the plugin then sizes
// nothing it does not already have.
void prepare_on_demand(Plugin& plugin, int32_t frames) {
  int32_t size = plugin.block_size >= 1 ? plugin.block_size : frames;
  size = std::min(size, kMaxBlockSize);
  plugin.preparing_in_callback = true;
  try {
    plugin.prepare(plugin.sample_rate, size);
  } catch (...) {
    // The plugin keeps working with what it has; retrying would repeat the failure every block.
  }
  plugin.preparing_in_callback = false;
  plugin.prepared = true;
  plugin.prepared_in_callback = true;
}

}  // namespace

void Plugin::audio_callback(float** inputs, float** outputs, int32_t frames) TQ_NONBLOCKING {
  if (frames < 1) return;
  FlushToZeroScope flush_to_zero;
  if (!prepared) prepare_on_demand(*this, frames);
  if (take_reset_request()) reset();
  if (block_size < frames) block_size = std::min(frames, kMaxBlockSize);
  order_midi_queue(frames);

  ProcessContext context;
  context.inputs = inputs;
  context.outputs = outputs;
  context.num_inputs = num_inputs;
  context.num_outputs = num_outputs;
  context.num_frames = frames;
  context.events = midi_queue_.data();
  context.event_count = midi_count_;
  context.sample_rate = sample_rate;
  if (host_callback && effect) {
    const auto* info = reinterpret_cast<const vst2::TimeInfo*>(
        host_callback(effect, vst2::audioMasterGetTime, 0, vst2::kTimeRequestFlags, nullptr, 0.0f));
    if (info) {
      const int32_t f = info->flags;
      context.has_time_info = true;
      context.playing = (f & vst2::kVstTransportPlaying) != 0;
      context.recording = (f & vst2::kVstTransportRecording) != 0;
      context.cycle_active = (f & vst2::kVstTransportCycleActive) != 0;
      context.tempo_valid = (f & vst2::kVstTempoValid) != 0;
      context.tempo = context.tempo_valid ? info->tempo : 120.0;
      context.ppq_valid = (f & vst2::kVstPpqPosValid) != 0;
      context.ppq_position = context.ppq_valid ? info->ppqPos : 0.0;
      context.bar_start = (f & vst2::kVstBarsValid) ? info->barStartPos : 0.0;
      if (f & vst2::kVstCyclePosValid) {
        context.cycle_start = info->cycleStartPos;
        context.cycle_end = info->cycleEndPos;
      }
      if (f & vst2::kVstTimeSigValid) {
        context.time_sig_numerator = info->timeSigNumerator;
        context.time_sig_denominator = info->timeSigDenominator;
      }
      context.sample_position = info->samplePos;
    }
  }

  // Outputs that are not also inputs start silent; in-place channels keep the input.
  if (outputs) {
    for (int32_t c = 0; c < num_outputs; ++c) {
      float* out = outputs[c];
      if (!out) continue;
      bool shared = false;
      if (inputs) {
        for (int32_t i = 0; i < num_inputs; ++i) shared = shared || inputs[i] == out;
      }
      if (!shared) std::fill(out, out + frames, 0.0f);
    }
  }

  process(context);

  const float gain = output_gain();
  if (gain != 1.0f && outputs) {
    for (int32_t c = 0; c < num_outputs; ++c) {
      if (float* out = outputs[c]) {
        for (int32_t i = 0; i < frames; ++i) out[i] *= gain;
      }
    }
  }
  clear_midi_queue();
}

}  // namespace mpc
