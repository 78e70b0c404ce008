#pragma once
// ModelHolder: one loaded amp model or cabinet IR, reset and ready to run, with the
// rate it runs at, its loudness gain and its own channel buffers, so that the audio
// thread hands it real arrays for every channel and allocates nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "plugin/sinc_kernel.h"

namespace mpc {

// Highest amp model rate the engine sizes its buffers for; faster models are refused.
constexpr double kMaxModelRate = 192000.0;
// Lowest amp model rate accepted; slower ones are refused. No amp is captured
// slower, and it keeps the input resampler's step (host / model) within 96.
constexpr double kMinModelRate = 8000.0;

struct ModelHolder {
  std::unique_ptr<nam::DSP> model;  // empty for the "Off" cabinet
  double sample_rate = 48000.0;     // rate the model runs at
  float gain = 1.0f;                // loudness normalisation towards -18 dB
  int32_t id = -1;                  // model key, or cabinet index

  // Rate the model was reset with and the most frames one process call may take.
  double reset_rate = 0.0;
  int32_t max_frames = 0;
  // One buffer of max_frames per declared channel; the pointer arrays are what
  // process receives.
  std::vector<std::vector<double>> inputs;
  std::vector<std::vector<double>> outputs;
  std::vector<double*> input_ptrs;
  std::vector<double*> output_ptrs;

  // An amp's resampler kernels for the host rate it was loaded at (host to model
  // and back), so that swapping it in costs the audio thread a copy.
  std::unique_ptr<SincKernel> to_model;
  std::unique_ptr<SincKernel> from_model;

  bool has_model() const { return model != nullptr; }
};

// How a holder's model is reset: an amp model at its own run rate (it sits behind
// the resamplers), a cabinet at the host rate.
enum class HolderKind { Amp, Cabinet };

// Loads path into a new holder: slimming from quality (1.0 unless quality is 0),
// Reset with max_buffer frames, buffers for every channel. Any failure, and an amp
// model whose rate is outside kMinModelRate..kMaxModelRate, gives none. Thread:
// loader, or prepare.
std::unique_ptr<ModelHolder> load_holder(const std::string& path, int32_t max_buffer, int32_t quality, int32_t id,
                                         double host_rate, HolderKind kind);

// 10^((-18 - loudness) / 20) as a float, or 1 when that is not a finite float.
// Thread: any.
float loudness_gain(double loudness);

}  // namespace mpc
