/*
 * Supplies the default behaviour of a model: process copies input to output, and Reset records the
 * sample rate, sizes the buffers and optionally settles the state. Settling runs process on a
 * constant input for at least prewarm_samples frames, so a derived class can change it by
 * overriding process, prewarm_samples or the whole of prewarm_with_buffers. Whether Reset prewarms
 * is copied from a per-thread default at construction and can be changed per model later.
 */
#include "engine/dsp.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace nam {

namespace {
thread_local bool t_default_prewarm_on_reset = true;
}

bool default_prewarm_on_reset() { return t_default_prewarm_on_reset; }
void set_default_prewarm_on_reset(bool value) { t_default_prewarm_on_reset = value; }

// Saves the old value so that scopes nest. The default is thread-local, so the destructor must run
// on the thread that built the scope.
ScopedDefaultPrewarmOnReset::ScopedDefaultPrewarmOnReset(bool value) : previous_(t_default_prewarm_on_reset) {
  t_default_prewarm_on_reset = value;
}
ScopedDefaultPrewarmOnReset::~ScopedDefaultPrewarmOnReset() { t_default_prewarm_on_reset = previous_; }

DSP::DSP(int in_channels, int out_channels, double expected_sample_rate)
    : expected_sample_rate_(expected_sample_rate),
      prewarm_on_reset_(t_default_prewarm_on_reset),
      in_channels_(in_channels),
      out_channels_(out_channels) {
  if (in_channels < 1 || out_channels < 1) throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm() { prewarm_with_buffers(nullptr, nullptr); }

void DSP::prewarm_with_buffers(const double* seeds, double* captures) {
  if (max_buffer_size_ == 0) set_max_buffer_size(4096);
  const int n = prewarm_samples();
  if (captures == nullptr && n < 1) return;
  // With no prewarm length but captures wanted, a single frame is run just to obtain an output.
  const int chunk = (n >= 1 && max_buffer_size_ > 1) ? max_buffer_size_ : 1;

  std::vector<std::vector<double>> in(static_cast<size_t>(in_channels_));
  std::vector<std::vector<double>> out(static_cast<size_t>(out_channels_));
  std::vector<double*> in_ptrs(in.size()), out_ptrs(out.size());
  for (size_t c = 0; c < in.size(); ++c) {
    in[c].assign(static_cast<size_t>(chunk), seeds ? seeds[c] : 0.0);
    in_ptrs[c] = in[c].data();
  }
  for (size_t c = 0; c < out.size(); ++c) {
    out[c].assign(static_cast<size_t>(chunk), 0.0);
    out_ptrs[c] = out[c].data();
  }

  // 64-bit so a huge prewarm length cannot wrap.
  long long remaining = std::max(n, 0);
  // Only whole chunks are run, so the length rounds up: 5000 samples with a chunk of 4096 run 8192
  // frames.
  do {
    process(in_ptrs.data(), out_ptrs.data(), chunk);
    remaining -= chunk;
  } while (remaining > 0);

  // The last frame of the final chunk has seen the longest run of the seed input.
  if (captures)
    for (size_t c = 0; c < out.size(); ++c) captures[c] = out[c][static_cast<size_t>(chunk - 1)];
}

bool DSP::prewarm_is_exact() const { return false; }

void DSP::process(double** input, double** output, int num_frames) {
  // Surplus inputs are dropped and surplus outputs are silent: 1 in and 2 out gives a copy and a
  // channel of zeros.
  const int shared = std::min(in_channels_, out_channels_);
  for (int c = 0; c < shared; ++c) std::copy(input[c], input[c] + num_frames, output[c]);
  for (int c = in_channels_; c < out_channels_; ++c) std::fill(output[c], output[c] + num_frames, 0.0);
}

bool DSP::adapts_to_sample_rate() const { return false; }

int DSP::prewarm_samples() { return 0; }

void DSP::Reset(double sample_rate, int max_buffer_size) {
  external_sample_rate_ = sample_rate;
  has_external_sample_rate_ = true;
  // Sizing comes before prewarm, which runs process in blocks of max_buffer_size_.
  set_max_buffer_size(max_buffer_size);
  if (prewarm_on_reset_.load(std::memory_order_acquire)) prewarm();
}

void DSP::set_prewarm_on_reset(bool prewarm) { prewarm_on_reset_.store(prewarm, std::memory_order_release); }

void DSP::set_max_buffer_size(int size) { max_buffer_size_ = size; }

double DSP::get_loudness() const {
  if (!has_loudness_) throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
  return loudness_;
}

void DSP::set_loudness(double loudness) {
  loudness_ = loudness;
  has_loudness_ = true;
}

void DSP::set_input_level(double level) {
  input_level_ = static_cast<float>(level);
  has_input_level_ = true;
}

void DSP::set_output_level(double level) {
  output_level_ = static_cast<float>(level);
  has_output_level_ = true;
}

}  // namespace nam
