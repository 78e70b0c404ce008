#pragma once
// nam::Linear: a bank of FIR filters (impulse responses) with optional output
// biases, from ".nam" documents of architecture "Linear" and from ".wav"
// cabinet impulse responses. Direct convolution up to 1024 taps, partitioned
// FFT convolution above; responses are resampled when the processing rate
// differs from the rate they were made for.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/buffer.h"
#include "engine/linear_implementation.h"
#include "engine/model_config.h"
#include "engine/partitioned_convolver.h"

namespace nam {

namespace linear {

// Lower-cased name to implementation: "auto"; "direct", "legacy", "old"; "fft",
// "partitioned_fft", "partitioned-fft". Throws std::runtime_error
// "Unsupported Linear implementation: " + name as written. Any thread.
LinearImplementation parse_implementation(const std::string& name);

class LinearConfig : public ModelConfig {
 public:
  int receptive_field = 0;
  bool bias = false;
  int in_channels = 1;
  int out_channels = 1;
  LinearImplementation implementation = LinearImplementation::automatic;

  // A new nam::Linear from these settings. Loader thread.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

// The "Linear" parser. Counts are read as 64-bit integers and range-checked:
// a negative or over-large "receptive_field" and channel counts outside 32 bits
// are refused. Loader thread.
std::unique_ptr<ModelConfig> parse_linear_config(const nlohmann::json& config, double sample_rate);

}  // namespace linear

class Linear : public Buffer {
 public:
  // Most taps times channel pairs a model will hold (at construction and after
  // resampling). The FFT engine keeps about 32 bytes per tap and pair, so this
  // bounds a model to a few hundred megabytes; one pair may be almost three
  // minutes long at 48 kHz, a stereo cabinet about 87 s.
  static constexpr std::int64_t kMaxActiveTaps = std::int64_t{1} << 23;
  // Most channels on either side. Histories and FFT states are per channel, so
  // a document must not be able to ask for millions of them.
  static constexpr int kMaxChannels = 64;

  // weights: R x L taps, response after response (R = 1 when in == out, else
  // max(in, out)), then the biases when `bias` is set (one value when in == out
  // or out == 1, else one per output). Histories stay empty until
  // set_max_buffer_size or Reset sizes them. Throws std::runtime_error on a
  // channel layout or weight count that does not fit. Loader thread.
  Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
         linear::LinearImplementation implementation, double expected_sample_rate);
  ~Linear() override;

  // Histories hold the seeds, the FFT engine is warm-started and the captures
  // are the exact steady outputs; no audio is run. Loader thread.
  void prewarm_with_buffers(const double* seeds, double* captures) override;
  // Always true: the prewarm sets the exact steady state. Any thread.
  bool prewarm_is_exact() const override { return true; }
  // Thread: audio.
  void process(double** input, double** output, int num_frames) TQ_NONBLOCKING override;
  // True when the training rate is known (finite and positive). Any thread.
  bool adapts_to_sample_rate() const override;
  // The current response length. Any thread, not during Reset.
  int prewarm_samples() override { return receptive_field_; }
  // Validates the rates and the block size, resamples the stored responses to
  // `sample_rate` when the training rate is known and differs, and sizes every
  // buffer. Everything is built on the side first: a failure (invalid_argument
  // for bad values, length_error for sizes) leaves the previous state working.
  // Loader thread.
  void Reset(double sample_rate, int max_buffer_size) override;
  // Sizes the histories for blocks of `size` frames and rebuilds the FFT engine
  // when it is in use; a failure leaves the previous state. Loader thread.
  void set_max_buffer_size(int size) override;

  // Inspection (tests, benchmarks). Any thread, not during Reset.
  linear::LinearImplementation requested_implementation() const { return requested_; }
  linear::LinearImplementation effective_implementation() const { return effective_; }
  const std::vector<std::vector<float>>& stored_responses() const { return stored_; }
  const std::vector<std::vector<float>>& active_responses() const { return active_; }
  const std::vector<double>& dc_gains() const { return dc_gains_; }
  const std::vector<float>& bias() const { return bias_; }
  const linear::PartitionedConvolver* engine() const { return engine_.get(); }

 private:
  // Everything Reset and set_max_buffer_size replace, built before it is swapped in.
  struct State;
  void build_state(State& next, std::vector<std::vector<float>> responses, int max_buffer_size) const;
  void commit(State& next) noexcept;

  int responses_count() const;
  std::int64_t pairs() const;

  std::vector<std::vector<float>> stored_;
  std::vector<std::vector<float>> active_;
  std::vector<std::vector<float>> reversed_;
  std::vector<double> dc_gains_;
  std::vector<float> bias_;
  linear::LinearImplementation requested_;
  linear::LinearImplementation effective_ = linear::LinearImplementation::direct;
  std::unique_ptr<linear::PartitionedConvolver> engine_;
  std::vector<const float*> history_ptrs_;
};

}  // namespace nam
