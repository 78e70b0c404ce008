/*
 * Stores incoming blocks behind a stretch of past samples, one float vector per input channel.
 * update_buffers grows the histories if needed, rewinds if the block would run off the end, then
 * writes at input_buffer_offset_. It leaves the offset where it is, so the block starts there and
 * its past lies just before it. The offset must stay at or above receptive_field_, or reads of the
 * past would start before the vector.
 */
#include "engine/buffer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam {

namespace {
int checked_receptive_field(int receptive_field) {
  // Checked before the member initialisers allocate 32 x receptive_field samples.
  if (receptive_field < 0 || receptive_field > Buffer::kMaxReceptiveField)
    throw std::runtime_error("Buffer: receptive field must be between 0 and " +
                             std::to_string(Buffer::kMaxReceptiveField) + " (got " + std::to_string(receptive_field) +
                             ")");
  return receptive_field;
}
}  // namespace

// The range check runs ahead of the allocations because receptive_field_ is declared before the
// vectors; members initialise in declaration order. The offset starts after receptive_field zeros,
// which serve as the silent past of the first block.
Buffer::Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate),
      receptive_field_(checked_receptive_field(receptive_field)),
      input_buffer_offset_(receptive_field),
      input_buffers_(static_cast<size_t>(in_channels),
                     std::vector<float>(static_cast<size_t>(std::int64_t{32} * receptive_field), 0.0f)),
      output_buffers_(static_cast<size_t>(out_channels)) {}

std::int64_t Buffer::required_history(std::int64_t num_frames) const {
  // Room for the past plus 32 blocks, so rewinds stay rare. A receptive field of 100 and 64 frames
  // give 100 + 2048 = 2148, which doubling from 2 rounds up to 4096.
  const std::int64_t m = static_cast<std::int64_t>(receptive_field_) + 32 * num_frames;
  std::int64_t length = 2;
  while (length < m) length *= 2;
  if (length > kMaxHistorySamples)
    throw std::runtime_error("Buffer: blocks of " + std::to_string(num_frames) + " frames need a history longer than " +
                             std::to_string(kMaxHistorySamples) + " samples");
  return length;
}

void Buffer::reserve_buffers(int max_frames) {
  if (max_frames < 0) throw std::runtime_error("Buffer: max_frames must not be negative");
  const std::int64_t m = static_cast<std::int64_t>(receptive_field_) + 32 * static_cast<std::int64_t>(max_frames);
  const std::int64_t length = required_history(max_frames);
  // A history that is already long enough keeps its samples, while assign wipes one that has to
  // grow.
  for (auto& history : input_buffers_)
    if (static_cast<std::int64_t>(history.size()) < m) history.assign(static_cast<size_t>(length), 0.0f);
  for (auto& out : output_buffers_) out.reserve(static_cast<size_t>(max_frames));
}

void Buffer::update_buffers(double** input, int num_frames) {
  const std::int64_t m = static_cast<std::int64_t>(receptive_field_) + 32 * static_cast<std::int64_t>(num_frames);
  for (auto& history : input_buffers_)
    if (static_cast<std::int64_t>(history.size()) < m)
      history.assign(static_cast<size_t>(required_history(num_frames)), 0.0f);

  // Must follow the growth step, which guarantees that the block fits once the offset is back at
  // receptive_field_. Channel 0 can speak for the others because they share one length.
  if (input_buffer_offset_ + num_frames > static_cast<std::int64_t>(input_buffers_[0].size())) rewind_buffers();

  for (size_t c = 0; c < input_buffers_.size(); ++c) {
    float* dst = input_buffers_[c].data() + input_buffer_offset_;
    const double* src = input[c];
    for (int j = 0; j < num_frames; ++j) dst[j] = static_cast<float>(src[j]);
  }
  // A negative count would become a huge size_t, so it is clamped to zero.
  const size_t n = static_cast<size_t>(std::max(num_frames, 0));
  for (auto& out : output_buffers_) out.assign(n, 0.0f);
}

void Buffer::rewind_buffers() {
  // With a receptive field of 3, length 512 and offset 505, a block of 10 would end at 515.
  // Samples 502 to 504 move to 0 to 2 and the block is then written from 3.
  const std::int64_t start = input_buffer_offset_ - receptive_field_;
  for (auto& history : input_buffers_) {
    // Forward copy: the destination never lies after the source.
    for (std::int64_t i = 0; i < receptive_field_; ++i)
      history[static_cast<size_t>(i)] = history[static_cast<size_t>(start + i)];
  }
  input_buffer_offset_ = receptive_field_;
}

}  // namespace nam
