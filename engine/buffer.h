#pragma once
// nam::Buffer: a model base that keeps, per input channel, a float history long
// enough for the receptive field plus the current block, so a model reads past
// samples as one contiguous run.
#include <cstdint>
#include <vector>

#include "engine/dsp.h"

namespace nam {

class Buffer : public DSP {
 public:
  // Largest history (in samples per channel) a Buffer will allocate; sizes from a
  // model file beyond it are rejected before any allocation.
  static constexpr std::int64_t kMaxHistorySamples = std::int64_t{1} << 28;
  // Largest accepted receptive field (the initial history is 32 times it).
  static constexpr std::int64_t kMaxReceptiveField = kMaxHistorySamples / 32;

  // Throws std::runtime_error for channel counts below 1 ("Channel counts must be
  // positive") and for a receptive field below 0 or above kMaxReceptiveField.
  // Thread: loader.
  Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

  // State accessors: the thread that runs the model.
  int receptive_field() const { return receptive_field_; }
  std::int64_t input_buffer_offset() const { return input_buffer_offset_; }
  const std::vector<std::vector<float>>& input_buffers() const { return input_buffers_; }
  const std::vector<std::vector<float>>& output_buffers() const { return output_buffers_; }

  // Appends a block of input to the histories (growing them when the block needs
  // more room, which clears them) and zeroes num_frames output samples per output
  // channel. Allocates only when it grows: call reserve_buffers first to keep the
  // audio thread free of allocation. Thread: audio (the model's processing thread).
  virtual void update_buffers(double** input, int num_frames);
  // Moves the last receptive_field samples to the front and resets the offset.
  // Thread: audio.
  virtual void rewind_buffers() TQ_NONBLOCKING;

 protected:
  // Grows the histories now for blocks of up to max_frames (as update_buffers
  // would) and reserves the output buffers, so later blocks of that size do not
  // allocate. Throws std::runtime_error for a negative or oversized max_frames.
  // Subclasses call it from set_max_buffer_size. Thread: loader / prepare.
  void reserve_buffers(int max_frames);

  int receptive_field_;
  std::int64_t input_buffer_offset_;
  std::vector<std::vector<float>> input_buffers_;
  std::vector<std::vector<float>> output_buffers_;

 private:
  // History length needed for blocks of num_frames; throws when it is too large.
  std::int64_t required_history(std::int64_t num_frames) const;
};

}  // namespace nam
