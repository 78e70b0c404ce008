#pragma once
// nam::DSP: the base of every runnable model. Audio crosses the model boundary as
// doubles, one array per channel; models compute in floats inside.
#include <atomic>
#include <cstdint>

#include "base/realtime.h"

namespace nam {

// The calling thread's default for a new model's prewarm_on_reset (true in every
// thread until changed). Thread: any (each thread has its own value).
bool default_prewarm_on_reset();
void set_default_prewarm_on_reset(bool value);

// Sets the calling thread's default_prewarm_on_reset for its lifetime and restores
// the previous value on destruction, also when an exception unwinds through it.
// Thread: the thread that creates it (must be destroyed on the same thread).
class ScopedDefaultPrewarmOnReset {
 public:
  explicit ScopedDefaultPrewarmOnReset(bool value);
  ~ScopedDefaultPrewarmOnReset();
  ScopedDefaultPrewarmOnReset(const ScopedDefaultPrewarmOnReset&) = delete;
  ScopedDefaultPrewarmOnReset& operator=(const ScopedDefaultPrewarmOnReset&) = delete;

 private:
  bool previous_;
};

class DSP {
 public:
  // Throws std::runtime_error("Channel counts must be positive") when a count is
  // below 1. expected_sample_rate is -1 when the model file does not say.
  // Thread: loader.
  DSP(int in_channels, int out_channels, double expected_sample_rate);
  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;

  // The ten virtual operations, in table order.
  virtual ~DSP() = default;
  // Runs prewarm_with_buffers with no seeds and no captures. Thread: loader (or
  // whichever thread owns the model outside audio processing).
  virtual void prewarm();
  // Runs the model on a constant input: seeds holds in_channels() values (nullptr
  // means 0.0 on every channel); captures, when not null, receives out_channels()
  // values, the last output sample of the prewarm. Allocates. Thread: loader.
  virtual void prewarm_with_buffers(const double* seeds, double* captures);
  // True when prewarm_with_buffers on constant seeds leaves the model exactly in
  // its steady state. Thread: any.
  virtual bool prewarm_is_exact() const;
  // input: in_channels() arrays, output: out_channels() arrays, each at least
  // num_frames long; num_frames <= max_buffer_size(). Base: pass-through.
  // Thread: audio.
  virtual void process(double** input, double** output, int num_frames) TQ_NONBLOCKING;
  // True when the model adapts to whatever rate Reset gives. Thread: any.
  virtual bool adapts_to_sample_rate() const;
  // Frames the base prewarm runs. Thread: loader.
  virtual int prewarm_samples();
  // Records the processing rate, sizes buffers for max_buffer_size frames and
  // prewarms when prewarm_on_reset is set. Thread: loader / prepare (not audio).
  virtual void Reset(double sample_rate, int max_buffer_size);
  // Stores the flag with release ordering. Thread: any.
  virtual void set_prewarm_on_reset(bool prewarm);
  // Sizes per-block buffers; the base only stores the size. Thread: loader / prepare.
  virtual void set_max_buffer_size(int size);

  // Metadata and accessors (non-virtual). Setters: loader thread; getters: any.
  double expected_sample_rate() const { return expected_sample_rate_; }
  bool has_external_sample_rate() const { return has_external_sample_rate_; }
  double external_sample_rate() const { return external_sample_rate_; }
  int in_channels() const { return in_channels_; }
  int out_channels() const { return out_channels_; }
  int max_buffer_size() const { return max_buffer_size_; }
  bool prewarm_on_reset() const { return prewarm_on_reset_.load(std::memory_order_acquire); }

  bool has_loudness() const { return has_loudness_; }
  // Throws std::runtime_error when the loudness is not known.
  double get_loudness() const;
  void set_loudness(double loudness);

  bool has_input_level() const { return has_input_level_; }
  float input_level() const { return input_level_; }
  void set_input_level(double level);
  bool has_output_level() const { return has_output_level_; }
  float output_level() const { return output_level_; }
  void set_output_level(double level);

 protected:
  bool has_loudness_ = false;
  double loudness_ = 0.0;
  const double expected_sample_rate_;
  bool has_external_sample_rate_ = false;
  double external_sample_rate_ = -1.0;
  int max_buffer_size_ = 0;
  std::atomic<bool> prewarm_on_reset_;
  const int in_channels_;
  const int out_channels_;
  bool has_input_level_ = false;
  float input_level_ = 0.0f;
  bool has_output_level_ = false;
  float output_level_ = 0.0f;
};

}  // namespace nam
