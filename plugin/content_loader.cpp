// The content library's loader side: prepare, stop, and the background thread that
// loads what the audio side asks for and frees what it hands back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "plugin/content_library.h"
#include "plugin/skin_file.h"

namespace mpc {

namespace {

void free_slot(std::atomic<ModelHolder*>& slot) { delete slot.exchange(nullptr); }

int32_t clamp_index(int32_t index, size_t count) {
  if (count == 0) return 0;
  return std::min(std::max(index, 0), static_cast<int32_t>(count) - 1);
}

// K: model-rate frames one host block of B can become at the fastest model rate,
// and at least a host block, so that neither side of the engine drops a sample.
int32_t model_chunk_for(int32_t block, double rate) {
  const double k = std::ceil(static_cast<double>(block) * kMaxModelRate / rate) + 64.0;
  const double at_least = static_cast<double>(block) + 64.0;
  const double chunk = std::max(k, at_least);
  return chunk < ContentLibrary::kMaxModelChunk ? static_cast<int32_t>(chunk) : ContentLibrary::kMaxModelChunk;
}

}  // namespace

void ContentLibrary::free_holders() {
  free_slot(pending_model_);
  free_slot(pending_ir_);
  free_slot(retired_model_);
  free_slot(retired_ir_);
  free_slot(current_model_);
  free_slot(current_ir_);
}

void ContentLibrary::stop() {
  {
    // Under the lock, so that the loader cannot miss the wake-up between its test
    // and its wait.
    const std::lock_guard<std::mutex> lock(nap_mutex_);
    stop_requested_.store(true, std::memory_order_release);
  }
  nap_.notify_all();
  if (loader_.joinable()) loader_.join();
  free_holders();
  last_model_key_ = -1;
  last_ir_ = -1;
  last_ir_rate_ = 0.0;
}

void ContentLibrary::size_engine(int32_t block, double rate) {
  const int32_t b = std::max(block, 8);
  const int32_t k = model_chunk_for(b, rate);
  try {
    std::vector<float> engine_out(static_cast<size_t>(b), 0.0f);
    std::vector<float> resampled_in(static_cast<size_t>(k), 0.0f);
    std::vector<float> model_out(static_cast<size_t>(k), 0.0f);
    std::vector<float> resampled_out(static_cast<size_t>(b) + 64, 0.0f);
    SampleFifo fifo;
    fifo.prepare(4 * k + b);
    SincResampler in;
    SincResampler out;
    in.prepare(b, rate, rate);
    out.prepare(k, rate, rate);
    engine_out_.swap(engine_out);
    resampled_in_.swap(resampled_in);
    model_out_.swap(model_out);
    resampled_out_.swap(resampled_out);
    fifo_ = std::move(fifo);
    input_resampler_ = std::move(in);
    output_resampler_ = std::move(out);
    block_capacity_ = b;
    model_chunk_ = k;
  } catch (...) {
  }
  sample_rate_.store(rate, std::memory_order_relaxed);
  dc_blocker_.prepare(rate);
  block_size_ = std::min(b, block_capacity_);
}

void ContentLibrary::start_loader() {
  stop_requested_.store(false, std::memory_order_release);
  try {
    loader_ = std::thread(&ContentLibrary::loader_loop, this);
  } catch (...) {
    // No loader this time: audio runs with what loaded; the next prepare tries again.
  }
}

void ContentLibrary::open() {
  if (!loader_.joinable()) start_loader();
}

void ContentLibrary::prepare(int32_t block, int32_t model, int32_t quality, int32_t cab, double rate) {
  stop();
  if (!(std::isfinite(rate) && rate > 0.0)) rate = sample_rate();
  size_engine(block, rate);

  requested_model_.store(model, std::memory_order_release);
  requested_quality_.store(quality, std::memory_order_release);
  requested_ir_.store(cab, std::memory_order_release);

  if (block_capacity_ > 0) {
    if (!models.empty()) {
      const int32_t d = clamp_index(model, models.size());
      current_model_.store(load_holder(models[static_cast<size_t>(d)].path, model_chunk_, quality, quality + 4 * d,
                                       rate, HolderKind::Amp)
                               .release());
    }
    if (cab >= 1 && static_cast<size_t>(cab) <= irs.size()) {
      current_ir_.store(
          load_holder(irs[static_cast<size_t>(cab) - 1].path, block_capacity_, 0, cab, rate, HolderKind::Cabinet)
              .release());
    }
  }
  rerate();
  reset_engine();

  armed_.store(true, std::memory_order_release);
  start_loader();
}

void ContentLibrary::prepare_in_callback(int32_t block, int32_t model, int32_t quality, int32_t cab,
                                         double rate) TQ_NONBLOCKING {
  if (!(std::isfinite(rate) && rate > 0.0)) rate = sample_rate();
  // The block is limited to what the buffers hold, and to what K can take at the
  // fastest model rate.
  const double fits = std::floor(static_cast<double>(model_chunk_ - 64) * rate / kMaxModelRate);
  int32_t b = std::min(std::max(block, 8), block_capacity_);
  if (fits < b) b = static_cast<int32_t>(std::max(fits, 1.0));
  if (block_capacity_ > 0) block_size_ = b;
  sample_rate_.store(rate, std::memory_order_relaxed);
  dc_blocker_.prepare(rate);
  requested_model_.store(model, std::memory_order_release);
  requested_quality_.store(quality, std::memory_order_release);
  requested_ir_.store(cab, std::memory_order_release);
  rerate();
  armed_.store(true, std::memory_order_release);
}

bool ContentLibrary::nap() {
  std::unique_lock<std::mutex> lock(nap_mutex_);
  return !nap_.wait_for(lock, std::chrono::milliseconds(15),
                        [this] { return stop_requested_.load(std::memory_order_acquire); });
}

void ContentLibrary::loader_loop() {
  // Started at open, the loader waits for the first prepare before it touches a file.
  while (!armed_.load(std::memory_order_acquire)) {
    if (!nap()) return;  // stop asked
  }
  // The skin file is edited by the first loader of the process only.
  if (model_param_ >= 0 && claim_skin_update()) {
    try {
      update_skin_file(folder_, model_param_, cab_param_, model_choice_names(), ir_choice_names());
    } catch (...) {
    }
  }
  while (!stop_requested_.load(std::memory_order_acquire)) {
    free_slot(retired_model_);
    free_slot(retired_ir_);

    const int32_t c = requested_model_.load();
    const int32_t q = requested_quality_.load();
    const int32_t f = requested_ir_.load();
    const int32_t d = clamp_index(c, models.size());
    const int32_t key = q + 4 * d;
    const double rate = sample_rate_.load(std::memory_order_relaxed);

    if (!models.empty() && pending_model_.load() == nullptr) {
      const ModelHolder* current = current_model_.load();
      const int32_t h = current ? current->id : -1;
      if (key != h && key != last_model_key_) {
        last_model_key_ = key;
        if (auto holder =
                load_holder(models[static_cast<size_t>(d)].path, model_chunk_, q, key, rate, HolderKind::Amp)) {
          pending_model_.store(holder.release());
        }
      }
    }

    // A cabinet reset at another rate than the host's now (the host changed rate
    // inside the audio callback) is loaded again.
    const auto stale = [rate](const ModelHolder* h) { return h && h->has_model() && h->reset_rate != rate; };
    const double attempt_rate = f > 0 ? rate : 0.0;
    if (pending_ir_.load() == nullptr) {
      const ModelHolder* current = current_ir_.load();
      const int32_t h = current ? current->id : 0;
      const bool again = f == h && stale(current);
      if ((f != h || again) && !(f == last_ir_ && attempt_rate == last_ir_rate_)) {
        last_ir_ = f;
        last_ir_rate_ = attempt_rate;
        if (f != 0 && static_cast<size_t>(f) <= irs.size()) {
          if (auto holder =
                  load_holder(irs[static_cast<size_t>(f) - 1].path, block_capacity_, 0, f, rate, HolderKind::Cabinet)) {
            pending_ir_.store(holder.release());
          }
        } else if (f == 0) {
          try {
            pending_ir_.store(new ModelHolder());
          } catch (...) {
          }
        }
      }
    }

    // After the loads, so that the model does not wait for the plugin's work.
    if (task_) task_(task_plugin_);

    const ModelHolder* model_now = current_model_.load();
    if (model_now && model_now->id == key) last_model_key_ = -1;
    const ModelHolder* ir_now = current_ir_.load();
    if ((ir_now && ir_now->id == f && !stale(ir_now)) || (!ir_now && f == 0)) last_ir_ = -1;

    nap();
  }
}

int32_t ContentLibrary::current_model_id() const {
  const ModelHolder* h = current_model_.load();
  return h ? h->id : -1;
}

int32_t ContentLibrary::current_ir_id() const {
  const ModelHolder* h = current_ir_.load();
  return h ? h->id : -1;
}

double ContentLibrary::current_model_rate() const {
  const ModelHolder* h = current_model_.load();
  return h ? h->sample_rate : 0.0;
}

double ContentLibrary::current_ir_rate() const {
  const ModelHolder* h = current_ir_.load();
  return h ? h->reset_rate : 0.0;
}

}  // namespace mpc
