// The incoming MIDI queue and the MPE settings request of mpc::Plugin.
#include "plugin/plugin_base.h"

namespace mpc {

namespace {

// Meaningful bytes of a message with status byte s.
uint8_t message_length(uint8_t s) TQ_NONBLOCKING {
  if (s < 0xF0) return (s >= 0xC0 && s <= 0xDF) ? 2 : 3;
  if (s == 0xF2) return 3;
  if (s == 0xF1 || s == 0xF3) return 2;
  return 1;
}

}  // namespace

void Plugin::process_events(const vst2::Events* events) TQ_NONBLOCKING {
  if (!events || events->numEvents < 1) return;
  for (int32_t i = 0; i < events->numEvents; ++i) {
    const vst2::Event* e = events->events[i];
    if (!e || e->type != vst2::kVstMidiType) continue;
    if (midi_count_ >= kMidiQueueSize) return;
    const auto* m = reinterpret_cast<const vst2::MidiEventRecord*>(e);
    MidiEvent& q = midi_queue_[static_cast<size_t>(midi_count_++)];
    q.delta = m->deltaFrames < 0 ? 0 : m->deltaFrames;
    for (int k = 0; k < 3; ++k) q.data[k] = static_cast<uint8_t>(m->midiData[k]);
    q.length = message_length(q.data[0]);
  }
}

void Plugin::order_midi_queue(int32_t frames) TQ_NONBLOCKING {
  // Insertion sort: an event moves only in front of a strictly later one, so equal
  // deltas keep their arrival order.
  for (int32_t i = 1; i < midi_count_; ++i) {
    const MidiEvent e = midi_queue_[static_cast<size_t>(i)];
    int32_t j = i;
    while (j > 0 && midi_queue_[static_cast<size_t>(j - 1)].delta > e.delta) {
      midi_queue_[static_cast<size_t>(j)] = midi_queue_[static_cast<size_t>(j - 1)];
      --j;
    }
    midi_queue_[static_cast<size_t>(j)] = e;
  }
  const int32_t last = frames > 0 ? frames - 1 : 0;
  for (int32_t i = 0; i < midi_count_; ++i) {
    MidiEvent& e = midi_queue_[static_cast<size_t>(i)];
    if (e.delta > last) e.delta = last;
  }
}

// No MPE parameters: every settings request is refused.
int32_t Plugin::mpe_request(int32_t, void*) { return 0; }

}  // namespace mpc
