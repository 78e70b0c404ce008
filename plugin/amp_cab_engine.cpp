// The content library's audio side: the amp model at its own rate between two
// resamplers, the FIFO back to the host block, the DC blocker, the loop, the
// cabinet, the fades and the hand-over of holders at block ends.
#include <algorithm>

#include "plugin/content_library.h"
#include "plugin/finite_or_zero.h"

namespace mpc {

namespace {

// Frames of latency the FIFO starts with.
constexpr int32_t kFifoLatency = 8;

// n frames of src through the holder's model into dst (which may be src), in
// calls of at most chunk frames.
void run_model(ModelHolder& holder, const float* src, float* dst, int32_t n, int32_t chunk) TQ_NONBLOCKING {
  double** in = holder.input_ptrs.data();
  double** out = holder.output_ptrs.data();
  const size_t inputs = holder.input_ptrs.size();
  for (int32_t offset = 0; offset < n; offset += chunk) {
    const int32_t len = std::min(chunk, n - offset);
    for (int32_t i = 0; i < len; ++i) in[0][i] = src[offset + i];
    // Further input channels hear the same mono signal.
    for (size_t c = 1; c < inputs; ++c) std::copy(in[0], in[0] + len, in[c]);
    holder.model->process(in, out, len);
    // A model that overflows or diverges gives silence for those samples, so that
    // nothing behind it latches.
    for (int32_t i = 0; i < len; ++i) dst[offset + i] = finite_or_zero(static_cast<float>(out[0][i]));
  }
}

// Puts taken in current and the holder it replaces in retired, for the loader
// to free.
void hand_over(std::atomic<ModelHolder*>& current, std::atomic<ModelHolder*>& retired,
               ModelHolder* taken) TQ_NONBLOCKING {
  ModelHolder* old = current.load(std::memory_order_relaxed);
  current.store(nullptr);
  retired.store(old);
  current.store(taken);
}

}  // namespace

void ContentLibrary::rerate() TQ_NONBLOCKING {
  const double host = sample_rate();
  const ModelHolder* holder = current_model_.load(std::memory_order_relaxed);
  const double model_rate = holder ? holder->sample_rate : host;
  // Both sides or neither: one side alone would feed the FIFO off the host rate.
  resample_ = resampling_needed(host, model_rate);
  if (resample_) {
    // Kernels the loader built for this host rate are copied; others (after a rate
    // change inside the callback) are built here.
    if (holder && holder->to_model && holder->to_model->is_for(host, model_rate)) {
      input_resampler_.set_kernel(*holder->to_model);
    } else {
      input_resampler_.set_rates(host, model_rate);
    }
    if (holder && holder->from_model && holder->from_model->is_for(model_rate, host)) {
      output_resampler_.set_kernel(*holder->from_model);
    } else {
      output_resampler_.set_rates(model_rate, host);
    }
  }
  fifo_.clear();
  fifo_.push_zeros(kFifoLatency);
}

void ContentLibrary::reset_engine() TQ_NONBLOCKING {
  input_resampler_.reset();
  output_resampler_.reset();
  dc_blocker_.reset();
  fifo_.clear();
  fifo_.push_zeros(kFifoLatency);
  fade_ = 0;
}

void ContentLibrary::process_block(float* buffer, int32_t n, int32_t model, int32_t quality, int32_t cab, bool norm,
                                   LoopCallback loop, void* plugin) TQ_NONBLOCKING {
  requested_model_.store(model, std::memory_order_release);
  requested_quality_.store(quality, std::memory_order_release);
  requested_ir_.store(cab, std::memory_order_release);
  if (!buffer || n < 1) return;
  // Unprepared: the signal passes, the loop still runs.
  if (block_capacity_ < 1 || block_size_ < 1) {
    if (loop) loop(plugin, buffer, n);
    return;
  }
  // Longer blocks than the buffers hold (only after a prepare inside the audio
  // callback) run as consecutive spans.
  for (int32_t offset = 0; offset < n; offset += block_size_) {
    process_span(buffer + offset, std::min(block_size_, n - offset), norm, loop, plugin);
  }
}

void ContentLibrary::process_span(float* buffer, int32_t n, bool norm, LoopCallback loop, void* plugin) TQ_NONBLOCKING {
  // Fade decision.
  const bool model_pending = pending_model_.load(std::memory_order_acquire) != nullptr;
  if (model_pending && fade_ == 0 && retired_model_.load() == nullptr) fade_ = 1;
  const int fade = fade_;
  const float start = fade == 2 ? 0.0f : 1.0f;
  const float end = fade == 1 ? 0.0f : 1.0f;

  // Amp.
  ModelHolder* amp = current_model_.load(std::memory_order_relaxed);
  if (amp && amp->has_model()) {
    const int32_t k = model_chunk_;
    const float* source = buffer;
    int32_t m = n;
    if (resample_) {
      m = input_resampler_.process(buffer, n, resampled_in_.data(), k);
      source = resampled_in_.data();
    }
    float* model_out = model_out_.data();
    run_model(*amp, source, model_out, m, std::min(k, amp->max_frames));
    if (resample_) {
      const int32_t produced =
          output_resampler_.process(model_out, m, resampled_out_.data(), static_cast<int32_t>(resampled_out_.size()));
      fifo_.push(resampled_out_.data(), produced);
    } else {
      fifo_.push(model_out, m);
    }
  } else {
    fifo_.push(buffer, n);
  }

  const float g = norm && amp ? amp->gain : 1.0f;
  float* out = engine_out_.data();
  for (int32_t i = 0; i < n; ++i) out[i] = g * dc_blocker_.process(fifo_.pop());

  if (loop) loop(plugin, out, n);

  // Cabinet.
  ModelHolder* ir = current_ir_.load(std::memory_order_relaxed);
  if (ir && ir->has_model() && ir->max_frames > 0) run_model(*ir, out, out, n, ir->max_frames);

  // Crossfade.
  if (start == 1.0f && end == 1.0f) {
    std::copy(out, out + n, buffer);
  } else {
    const float span = end - start;
    const auto frames = static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) buffer[i] = (start + span * static_cast<float>(i + 1) / frames) * out[i];
  }

  // Hand-over.
  if (fade == 1) {
    if (ModelHolder* taken = pending_model_.exchange(nullptr)) {
      hand_over(current_model_, retired_model_, taken);
      rerate();
    }
    // The loader may have refilled the retired cabinet slot since: such an IR
    // waits for the steady path.
    if (retired_ir_.load() == nullptr) {
      if (ModelHolder* taken = pending_ir_.exchange(nullptr)) hand_over(current_ir_, retired_ir_, taken);
    }
    fade_ = 2;
  } else {
    if (fade_ == 2) fade_ = 0;
    if (!model_pending && fade_ == 0 && pending_ir_.load(std::memory_order_acquire) != nullptr &&
        retired_ir_.load() == nullptr) {
      if (ModelHolder* taken = pending_ir_.exchange(nullptr)) hand_over(current_ir_, retired_ir_, taken);
    }
  }
}

}  // namespace mpc
