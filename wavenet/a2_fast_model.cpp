/*
 * Unpacks a flat weight list into per-layer arrays, sizes the history rings and feeds audio
 * through process_block in pieces that fit those rings. The constructor sizes the weight arrays,
 * loads them and then sets up default buffers, so a model can process as soon as it exists.
 * Weights, rings and work buffers sit in state_, which the kernel changes with each block.
 * Prewarming uses the same block path the first time and a stored frame per ring afterwards.
 */
#include "wavenet/a2_fast_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/cpu_features.h"
#include "engine/weight_cursor.h"
#include "wavenet/a2_shape.h"

namespace nam {
namespace a2 {

namespace {

// Reads the next weight, testing for the end of the list first.
float next_weight(WeightCursor& c) {
  if (c.at_end()) throw std::runtime_error("A2FastModel: weight stream exhausted");
  return c.next();
}

// Smallest power of two that is at least frames, so that a position can wrap with a bit mask: 306
// gives 512, and 1 or less gives 1.
int32_t ring_size_for(int32_t frames) {
  int32_t s = 1;
  while (s < frames) s *= 2;
  return s;
}

// Writes one frame over the whole ring including the mirror tail, since history.size() counts
// both.
template <int Ch>
void fill_frames(std::vector<float>& history, const float* frame) {
  const size_t frames = history.size() / Ch;
  for (size_t f = 0; f < frames; ++f)
    std::copy(frame, frame + Ch, history.begin() + static_cast<std::ptrdiff_t>(f * Ch));
}

}  // namespace

template <int Ch>
A2FastModel<Ch>::A2FastModel(std::vector<float> weights, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate) {
  const std::vector<float> list = std::move(weights);  // released when construction ends
  int32_t receptive_sum = 0;
  for (int j = 0; j < kA2Layers; ++j) {
    A2Layer<Ch>& L = state_.layers[j];
    L.kernel_size = a2_kernel_sizes[j];
    L.dilation = a2_dilations[j];
    L.receptive_field = L.dilation * (L.kernel_size - 1);
    L.conv_weights.assign(static_cast<size_t>(L.kernel_size) * Ch * Ch, 0.0f);
    receptive_sum += L.receptive_field;
  }
  state_.avx2_fma = Ch == 8 && cpu_has_avx2_fma();
  load_weights(list);
  prepare_weights(state_);
  // The layers look back receptive_sum frames in total and the head kA2HeadTaps - 1 more, so the
  // last output of a prewarm this long depends on nothing that came before it.
  prewarm_sample_count_ = receptive_sum + kA2HeadTaps;
  set_max_buffer_size(0);
}

template <int Ch>
void A2FastModel<Ch>::load_weights(const std::vector<float>& weights) {
  WeightCursor c(weights, "A2FastModel");
  for (int i = 0; i < Ch; ++i) state_.rechannel_weights[i] = next_weight(c);
  for (A2Layer<Ch>& L : state_.layers) {
    // For Ch = 3 and K = 6, output 1, input 2, tap 4 is entry 34 of this layer's list and lands at
    // 4 * 9 + 2 * 3 + 1 = 43. Each tap thus becomes one contiguous column-major matrix.
    const int K = L.kernel_size;
    // The list runs output channel, input channel, tap; storage is tap-major.
    for (int i = 0; i < Ch; ++i)
      for (int j = 0; j < Ch; ++j)
        for (int k = 0; k < K; ++k) L.conv_weights[static_cast<size_t>(k * Ch * Ch + j * Ch + i)] = next_weight(c);
    for (int i = 0; i < Ch; ++i) L.conv_bias[i] = next_weight(c);
    for (int i = 0; i < Ch; ++i) L.mixin_weights[i] = next_weight(c);
    for (int i = 0; i < Ch; ++i)
      for (int j = 0; j < Ch; ++j) L.layer1x1_weights[j * Ch + i] = next_weight(c);
    for (int i = 0; i < Ch; ++i) L.layer1x1_bias[i] = next_weight(c);
  }
  for (int j = 0; j < Ch; ++j)
    for (int k = 0; k < kA2HeadTaps; ++k) state_.head_weights[k * Ch + j] = next_weight(c);
  state_.head_bias = next_weight(c);
  state_.head_scale = next_weight(c);
  if (!c.at_end()) {
    throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(c.remaining()) + " trailing bytes");
  }
}

template <int Ch>
void A2FastModel<Ch>::set_max_buffer_size(int size) {
  max_buffer_size_ = size;
  const int32_t B = (size >= 1 && size <= kA2MaxBlock - 1) ? size : kA2MaxBlock;
  A2State<Ch>& s = state_;
  s.block_size = B;
  s.layer_input.resize(static_cast<size_t>(Ch) * B, 0.0f);
  s.head_sum.resize(static_cast<size_t>(Ch) * B, 0.0f);
  s.conv_out.resize(static_cast<size_t>(Ch) * B, 0.0f);
  s.condition.resize(static_cast<size_t>(B), 0.0f);
  for (A2Layer<Ch>& L : s.layers) {
    // A block reads back receptive_field frames while its own B frames are already appended, so
    // the ring must hold both without overlap.
    L.history_size = ring_size_for(L.receptive_field + B);
    L.history_mask = L.history_size - 1;
    // The B extra frames mirror the ring's start, letting the kernel read a block straight past
    // the end without wrapping.
    L.history.assign(static_cast<size_t>(L.history_size + B) * Ch, 0.0f);
    L.write_pos = L.receptive_field;
  }
  s.history_size = ring_size_for(B + kA2HeadTaps - 1);
  s.history_mask = s.history_size - 1;
  s.history.assign(static_cast<size_t>(s.history_size + B) * Ch, 0.0f);
  s.write_pos = kA2HeadTaps - 1;
}

template <int Ch>
void A2FastModel<Ch>::run_block(const double* in, double* out, int n) {
  ++kernel_calls_;
  process_block<Ch>(state_, in, out, n);
}

template <int Ch>
void A2FastModel<Ch>::process(double** input, double** output, int num_frames) {
  const double* in = input[0];
  double* out = output[0];
  int offset = 0;
  while (offset < num_frames) {
    // With blocks of 256, a call for 600 frames runs as 256, 256 and 88.
    const int n = std::min(num_frames - offset, static_cast<int>(state_.block_size));
    run_block(in + offset, out + offset, n);
    offset += n;
  }
}

template <int Ch>
void A2FastModel<Ch>::prewarm_with_buffers(const double* seeds, double* captures) {
  if (max_buffer_size_ == 0) set_max_buffer_size(4096);
  const double v = seeds != nullptr ? seeds[0] : 0.0;
  A2State<Ch>& s = state_;
  // The stored frames don't depend on block size, so they stay valid after a resize. A NaN seed
  // never compares equal and takes the full run.
  if (has_steady_state_ && v == steady_seed_) {
    for (A2Layer<Ch>& L : s.layers) {
      fill_frames<Ch>(L.history, L.steady_frame);
      L.write_pos = L.receptive_field;
    }
    fill_frames<Ch>(s.history, s.steady_frame);
    s.write_pos = kA2HeadTaps - 1;
  } else {
    const int B = s.block_size;
    std::vector<double> in(static_cast<size_t>(B), v);
    std::vector<double> out(static_cast<size_t>(B), 0.0);
    if (prewarm_sample_count_ >= 1) {
      // Runs whole blocks, rounding up: 1000 samples at B = 256 take four.
      for (int remaining = prewarm_sample_count_; remaining > 0; remaining -= B) run_block(in.data(), out.data(), B);
    }
    steady_output_ = out[static_cast<size_t>(B - 1)];
    for (A2Layer<Ch>& L : s.layers) {
      // The mask turns -1 into the last slot when write_pos has just wrapped to 0.
      const float* newest = L.history.data() + static_cast<size_t>(Ch) * ((L.write_pos - 1) & L.history_mask);
      std::copy(newest, newest + Ch, L.steady_frame);
    }
    const float* newest = s.history.data() + static_cast<size_t>(Ch) * ((s.write_pos - 1) & s.history_mask);
    std::copy(newest, newest + Ch, s.steady_frame);
    has_steady_state_ = true;
    steady_seed_ = v;
  }
  if (captures != nullptr) captures[0] = steady_output_;
}

template class A2FastModel<3>;
template class A2FastModel<8>;

}  // namespace a2
}  // namespace nam
