/*
 * Cuts narrower WaveNets out of one full weight list and exchanges them while audio runs. Control
 * calls choose a width per array, and build_slim_model walks the stored weights once, front to
 * back, keeping the leading rows and columns. The result goes straight into active_ before the
 * first Reset and through handoff_ afterwards. process takes a staged model, and the one it
 * replaces returns through retired_ to be deleted. control_active_ and control_pending_ are
 * non-owning views of that state, which sync must refresh before they are relied on.
 * SlimmableWavenetConfig turns JSON into the constructor's arguments.
 */
#include "wavenet/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/json_integer.h"
#include "engine/model_data.h"
#include "engine/nam_file.h"

namespace nam::slimmable_wavenet {

using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

namespace {

const char kNoAllowed[] = "SlimmableWavenet: at least one layer array must have allowed_channels";

// The output width of the DSP base; checked before the last array is read.
int last_head_size(const std::vector<LayerArrayParams>& arrays, const std::vector<std::vector<int>>& allowed) {
  // This runs while the DSP base is being initialised, before the member initialisers move both
  // vectors away, so it still sees their contents.
  if (allowed.size() != arrays.size())
    throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
  if (arrays.empty()) throw std::runtime_error(kNoAllowed);
  return arrays.back().head_size;
}

void delete_list(SlimmableWavenet::StagedSlimModel* r) {
  // The link lives inside the record, so it is read before the delete. A null list is simply
  // empty.
  while (r) {
    SlimmableWavenet::StagedSlimModel* next = r->next_retired;
    delete r;
    r = next;
  }
}

// The modulations of one layer, in weight order, each with the width it
// modulates, full and kept (equal for the two that are copied whole).
struct FilmSlot {
  // Null when the 1x1 convolution this modulation follows is inactive; the slot then takes no
  // weights, even if its own active flag is set.
  const FiLMParams* film;
  int full;
  int kept;
};

}  // namespace

SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_arrays,
                                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels,
                                   bool with_head, nlohmann::json condition_dsp_document, std::vector<float> weights,
                                   float head_scale, double expected_sample_rate)
    : DSP(in_channels, last_head_size(layer_arrays, per_array_allowed_channels), expected_sample_rate),
      layer_arrays_(std::move(layer_arrays)),
      per_array_allowed_channels_(std::move(per_array_allowed_channels)),
      head_scale_(head_scale),
      condition_dsp_document_(std::move(condition_dsp_document)),
      full_weights_(std::move(weights)) {
  bool any = false;
  for (size_t i = 0; i < layer_arrays_.size(); ++i) {
    const std::vector<int>& allowed = per_array_allowed_channels_[i];
    // An empty list marks an array that keeps its full width at every ratio.
    if (allowed.empty()) continue;
    any = true;
    // Strictly ascending, so duplicates fail too: {4, 4, 8} throws at k = 1. This order also lets
    // the checks below look at just the last and first entries to bound the whole list.
    for (size_t k = 1; k < allowed.size(); ++k)
      if (allowed[k] <= allowed[k - 1])
        throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
    if (allowed.back() != layer_arrays_[i].channels)
      throw std::runtime_error(
          "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    if (allowed.front() < 1) throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be >= 1");
  }
  if (!any) throw std::runtime_error(kNoAllowed);
  if (with_head) throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

  // The first model is the full one, so there is always an active model once construction
  // succeeds; the control methods dereference control_active_ without a null check.
  std::vector<int> full;
  for (const LayerArrayParams& p : layer_arrays_) full.push_back(p.channels);
  activate_channels(full);
}

SlimmableWavenet::~SlimmableWavenet() {
  // A record is owned by the slot, by active_ or by the retired list, and all three are emptied
  // here. No thread may still be inside process.
  delete handoff_.withdraw();
  delete active_.exchange(nullptr);
  delete_list(retired_.exchange(nullptr));
}

// ---- control side ---------------------------------------------------------

std::vector<int> SlimmableWavenet::channels_for(double ratio) const {
  const double x = std::min(1.0, std::max(0.0, ratio));
  std::vector<int> counts;
  counts.reserve(layer_arrays_.size());
  for (size_t i = 0; i < layer_arrays_.size(); ++i) {
    const std::vector<int>& allowed = per_array_allowed_channels_[i];
    if (allowed.empty()) {
      counts.push_back(layer_arrays_[i].channels);
      continue;
    }
    // With widths {4, 8, 16}, ratio 0.5 gives floor(1.5) = 1 and picks 8. Ratio 1 gives 3, which
    // is capped to index 2 and picks 16.
    const size_t n = allowed.size();
    // x is within [0, 1], so the product fits before it becomes an index.
    const size_t index = std::min(n - 1, static_cast<size_t>(std::floor(x * static_cast<double>(n))));
    counts.push_back(allowed[index]);
  }
  return counts;
}

void SlimmableWavenet::set_slimming(double ratio) {
  // channels_for would clamp NaN to 0 and pick the narrowest widths, so it is stopped here.
  if (std::isnan(ratio)) return;
  select_channels(channels_for(ratio));
}

std::vector<double> SlimmableWavenet::breakpoints() const {
  std::vector<double> out;
  for (const std::vector<int>& allowed : per_array_allowed_channels_) {
    const size_t n = allowed.size();
    // Entry i of n takes over at about i/n, matching the index computed in channels_for. Lists of
    // 2 and 4 widths give 0.5 and 0.25, 0.5, 0.75, which merge to 0.25, 0.5, 0.75. Lists with
    // fewer than two widths add nothing.
    for (size_t i = 1; i < n; ++i) out.push_back(static_cast<double>(i) / static_cast<double>(n));
  }
  std::sort(out.begin(), out.end());
  // Exact comparison is enough: equal fractions such as 1/2 and 2/4 divide to the same double.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void SlimmableWavenet::sync() const {
  // Only the audio thread empties the slot: a record of ours that is gone from it
  // has been taken, and is (or, a moment later, will be) the one playing.
  if (control_pending_ && !handoff_.holds(control_pending_)) {
    // The previous active record is only forgotten here, not deleted. It reaches retired_ through
    // swap_in, and collect_retired frees it.
    control_active_ = control_pending_;
    control_pending_ = nullptr;
  }
}

void SlimmableWavenet::collect_retired() {
  // Take the list before looking at the slot: the audio thread retires a model
  // only after taking its successor, so once the list is ours, sync() sees every
  // swap that put something in it and the control view never points into it.
  StagedSlimModel* retired = retired_.exchange(nullptr, std::memory_order_acquire);
  sync();
  delete_list(retired);
}

void SlimmableWavenet::activate_channels(const std::vector<int>& counts) {
  sync();
  // A model still waiting in the slot would otherwise replace the one activated here at the next
  // process call.
  delete handoff_.withdraw();
  control_pending_ = nullptr;
  if (control_active_ && control_active_->channels == counts) return;
  auto record = std::make_unique<StagedSlimModel>();
  // Building comes before active_ is touched, so a throw leaves the current model in place.
  record->model = build_slim_model(counts);
  record->channels = counts;
  // Carries over a buffer size that was set before this model existed.
  if (max_buffer_size_ > 0) record->model->set_max_buffer_size(max_buffer_size_);
  control_active_ = record.get();
  // The old model is deleted on the spot instead of being retired, so process must not be running.
  // select_channels takes this path only before the first Reset. On the first activation the old
  // pointer is null and nothing is deleted.
  delete active_.exchange(record.release(), std::memory_order_acq_rel);
}

void SlimmableWavenet::select_channels(const std::vector<int>& counts) {
  collect_retired();
  // Nothing plays yet: the first Reset prepares whatever is active.
  if (!reset_happened_) {
    activate_channels(counts);
    return;
  }
  if (control_pending_ && control_pending_->channels == counts) return;
  // Going back to the widths already playing needs no build, just the removal of the staged model.
  // With 16 playing and 8 staged, a request for 16 withdraws the 8 and deletes it.
  if (control_active_->channels == counts) {
    if (!control_pending_) return;
    if (StagedSlimModel* back = handoff_.withdraw()) {
      delete back;  // never played
      control_pending_ = nullptr;
      return;
    }
    // Taken just now: it plays, so counts must be staged after all.
    control_active_ = control_pending_;
    // Cleared so that the staging code below does not treat this record as still waiting.
    control_pending_ = nullptr;
  }
  auto record = std::make_unique<StagedSlimModel>();
  record->model = build_slim_model(counts);
  record->channels = counts;
  // Reset must come before stage: once staged, the audio thread may take the model at any moment
  // and run it. Until then the unique_ptr frees the record if building or resetting throws.
  record->model->Reset(reset_sample_rate_, reset_max_buffer_size_);
  StagedSlimModel* fresh = record.release();
  // stage hands back the record it displaced. If it returns null although one was pending, the
  // audio thread has taken that one, so it becomes the active view. The old control_pending_ is
  // needed for this test and is overwritten only afterwards.
  if (StagedSlimModel* back = handoff_.stage(fresh))
    delete back;  // replaced before the audio thread saw it
  else if (control_pending_)
    control_active_ = control_pending_;
  control_pending_ = fresh;
}

void SlimmableWavenet::prewarm() {
  collect_retired();
  control_active_->model->prewarm();
  if (control_pending_) control_pending_->model->prewarm();
}

void SlimmableWavenet::prewarm_with_buffers(const double* seeds, double* captures) {
  collect_retired();
  StagedSlimModel* s = control_pending_;
  // With a model staged, the active one is still prewarmed but gets no capture buffer, leaving
  // that to the staged one.
  control_active_->model->prewarm_with_buffers(seeds, s ? nullptr : captures);
  if (s) s->model->prewarm_with_buffers(seeds, captures);
}

int SlimmableWavenet::prewarm_samples() {
  sync();
  return (control_pending_ ? control_pending_ : control_active_)->model->prewarm_samples();
}

void SlimmableWavenet::Reset(double sample_rate, int max_buffer_size) {
  collect_retired();
  // From here on select_channels stages new models instead of replacing active_ directly, and
  // build_slim_model uses this sample rate in place of the expected one.
  reset_happened_ = true;
  reset_sample_rate_ = sample_rate;
  reset_max_buffer_size_ = max_buffer_size;
  external_sample_rate_ = sample_rate;
  has_external_sample_rate_ = true;
  max_buffer_size_ = max_buffer_size;
  control_active_->model->Reset(sample_rate, max_buffer_size);
  if (control_pending_) control_pending_->model->Reset(sample_rate, max_buffer_size);
}

void SlimmableWavenet::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  sync();
  control_active_->model->set_prewarm_on_reset(prewarm);
  if (control_pending_) control_pending_->model->set_prewarm_on_reset(prewarm);
}

void SlimmableWavenet::set_max_buffer_size(int size) {
  collect_retired();
  max_buffer_size_ = size;
  control_active_->model->set_max_buffer_size(size);
  if (control_pending_) control_pending_->model->set_max_buffer_size(size);
}

// The reference points into the record itself, so it is valid only until a later control call
// frees that record. The same holds for the pointers from active_model and staged_model.
const std::vector<int>& SlimmableWavenet::active_channels() const {
  sync();
  return control_active_->channels;
}
const DSP* SlimmableWavenet::active_model() const {
  sync();
  return control_active_->model.get();
}
const DSP* SlimmableWavenet::staged_model() const {
  sync();
  return control_pending_ ? control_pending_->model.get() : nullptr;
}

// ---- audio side -----------------------------------------------------------

void SlimmableWavenet::swap_in(StagedSlimModel* next) {
  // A relaxed load is enough: after the first Reset, this thread is the only one that stores to
  // active_.
  StagedSlimModel* old = active_.load(std::memory_order_relaxed);
  active_.store(next, std::memory_order_release);
  StagedSlimModel* head = retired_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads head, so the link is rewritten on each try. The release on success
    // publishes the link to the acquiring exchange in collect_retired. That side takes the whole
    // list at once, so a head that compares equal is still a valid link. After the push, old
    // belongs to the control thread and must not be touched here.
    old->next_retired = head;
  } while (!retired_.compare_exchange_weak(head, old, std::memory_order_release, std::memory_order_relaxed));
}

void SlimmableWavenet::process(double** input, double** output, int num_frames) {
  // The swap comes before the block is rendered, so a block is played by one model from start to
  // end.
  if (StagedSlimModel* next = handoff_.take()) swap_in(next);
  active_.load(std::memory_order_acquire)->model->process(input, output, num_frames);
}

// ---- slicing ----------------------------------------------------------------

void SlimmableWavenet::slice_weights(WeightCursor& cursor, int full_in, int full_out, int kept_in, int kept_out,
                                     bool has_bias, std::vector<float>& out) {
  // With no output rows there are no biases either, so the cursor does not move.
  if (full_out <= 0) return;
  const std::int64_t count = static_cast<std::int64_t>(full_out) * std::max(full_in, 0);
  // The whole matrix is checked before the first read, so a short stream throws with out
  // unchanged. The count is formed in 64 bits to keep large dimensions from overflowing.
  cursor.require(count + (has_bias ? full_out : 0));
  // Dropped values are read too, so that the cursor ends at the start of the next matrix. Cutting
  // 3 rows of 4 down to 2 by 2 keeps values 0, 1, 4 and 5 of 12; with a bias, three more are read
  // and the first two kept.
  for (int r = 0; r < full_out; ++r)
    for (int k = 0; k < full_in; ++k) {
      const float v = cursor.next();
      if (r < kept_out && k < kept_in) out.push_back(v);
    }
  if (has_bias)
    for (int r = 0; r < full_out; ++r) {
      const float v = cursor.next();
      if (r < kept_out) out.push_back(v);
    }
}

std::unique_ptr<wavenet::WaveNet> SlimmableWavenet::build_slim_model(const std::vector<int>& counts) const {
  const size_t arrays = layer_arrays_.size();
  if (counts.size() != arrays) throw std::runtime_error("SlimmableWavenet: expected one channel count per layer array");
  bool full = true;
  for (size_t i = 0; i < arrays; ++i) full = full && counts[i] == layer_arrays_[i].channels;

  std::vector<float> weights;
  std::vector<LayerArrayParams> params;
  // Full width copies everything unsliced and skips the restrictions below, so a model with
  // grouped convolutions or a longer head kernel can still be built at full width and throws only
  // when narrowed.
  if (full) {
    weights = full_weights_;
    params = layer_arrays_;
  } else {
    WeightCursor cursor(full_weights_, "SlimmableWavenet");
    weights.reserve(full_weights_.size());
    for (size_t i = 0; i < arrays; ++i) {
      const LayerArrayParams& p = layer_arrays_[i];
      if (p.head_kernel_size != 1)
        throw std::runtime_error(
            "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
            "implemented)");
      if (p.groups_input != 1) throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
      if (p.groups_input_mixin != 1) throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
      if (p.layer1x1.active && p.layer1x1.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
      if (p.head1x1.active && p.head1x1.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
      // A grouped modulation stores its weights block by block, not as the one
      // dense matrix the slicing reads.
      for (const FiLMParams* f :
           {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
            &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film, &p.head1x1_post_film})
        if (f->active && f->groups != 1) throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");

      const int ch = p.channels;
      const int b = p.bottleneck;
      const int k = p.condition_size;
      const int h = p.head1x1.out_channels;
      const int kept_ch = counts[i];
      // With layer1x1 the bottleneck shrinks in proportion to the channels, rounded down but at
      // least 1: 8 of 16 channels kept at 6 gives 3, and 2 of 16 kept at 4 gives 0, raised to 1.
      // Without it, the bottleneck takes the kept channel count.
      const int kept_b =
          p.layer1x1.active
              ? std::max<int>(1, static_cast<int>(static_cast<std::int64_t>(b) * kept_ch / std::max(ch, 1)))
              : kept_ch;
      // Neighbouring arrays must agree: the input follows the previous array's kept width and the
      // head output follows the next one's. For counts {4, 2} with outer input and head sizes of
      // 1, array 0 maps 1 to a head of 2, and array 1 maps 4 to a head of 1.
      const int kept_input = i == 0 ? p.input_size : counts[i - 1];
      const int kept_head = i + 1 == arrays ? p.head_size : counts[i + 1];
      // The head convolution reads the head1x1 output, which keeps its full width, or else the
      // bottleneck, which is cut.
      const int head_full_in = p.head1x1.active ? h : b;
      const int head_kept_in = p.head1x1.active ? h : kept_b;

      // From here to the head convolution, the reads must follow the order of
      // LayerArray::set_weights, or every later matrix is cut from the wrong place.
      slice_weights(cursor, p.input_size, ch, kept_input, kept_ch, false, weights);
      for (int j = 0; j < p.num_layers(); ++j) {
        // A gated layer's convolution and mixin have two rows per bottleneck channel, so both the
        // read and the kept counts double.
        const int g = p.gating_modes[static_cast<size_t>(j)] == GatingMode::none ? 1 : 2;
        const int m = b * g;
        const int kept_m = kept_b * g;
        const int taps = p.kernel_sizes[static_cast<size_t>(j)];
        // Dilated convolution: per output row, per input channel, all taps.
        cursor.require(static_cast<std::int64_t>(m) * ch * std::max(taps, 0) + m);
        for (int r = 0; r < m; ++r)
          for (int c = 0; c < ch; ++c)
            for (int t = 0; t < taps; ++t) {
              // Taps are innermost, so a channel is kept or dropped with all its taps. With 2
              // channels and 3 taps, keeping one channel takes the first 3 of each 6 values.
              const float v = cursor.next();
              if (r < kept_m && c < kept_ch) weights.push_back(v);
            }
        // The biases follow all the weights, one per output row.
        for (int r = 0; r < m; ++r) {
          const float v = cursor.next();
          if (r < kept_m) weights.push_back(v);
        }
        // The condition is never narrowed, so all k columns stay and only rows are dropped.
        slice_weights(cursor, k, m, k, kept_m, false, weights);  // input mixin
        if (p.layer1x1.active) slice_weights(cursor, b, ch, kept_b, kept_ch, true, weights);
        if (p.head1x1.active) slice_weights(cursor, b, h, kept_b, h, true, weights);
        const FilmSlot films[] = {
            {&p.conv_pre_film, ch, kept_ch},
            {&p.conv_post_film, m, kept_m},
            {&p.input_mixin_pre_film, k, k},
            {&p.input_mixin_post_film, m, kept_m},
            {&p.activation_pre_film, m, kept_m},
            {&p.activation_post_film, b, kept_b},
            {p.layer1x1.active ? &p.layer1x1_post_film : nullptr, ch, kept_ch},
            {p.head1x1.active ? &p.head1x1_post_film : nullptr, h, h},
        };
        for (const FilmSlot& f : films) {
          if (!f.film || !f.film->active) continue;
          const int s = f.film->shift ? 2 : 1;
          // A modulation is a dense matrix from the condition to the modulated width, doubled when
          // it shifts, and it has a bias, as the FiLM constructor sets up.
          slice_weights(cursor, k, f.full * s, k, f.kept * s, true, weights);
        }
      }
      slice_weights(cursor, head_full_in, p.head_size, head_kept_in, kept_head, p.head_bias, weights);

      // Everything but the four widths, such as dilations, kernel sizes and activations, carries
      // over unchanged.
      LayerArrayParams q = p;
      q.input_size = kept_input;
      q.head_size = kept_head;
      q.channels = kept_ch;
      q.bottleneck = kept_b;
      params.push_back(std::move(q));
    }
    // Copied even though nothing is cut from it, so the sliced list ends the same way as
    // full_weights_.
    weights.push_back(cursor.next());  // the head scale
  }

  // Each array starts its head sum from the previous array's head output.
  for (size_t i = 1; i < arrays; ++i)
    if (params[i - 1].head_size != params[i].head_input_size())
      throw std::runtime_error("SlimmableWavenet: layer array " + std::to_string(i) + " sums a head of " +
                               std::to_string(params[i].head_input_size()) + " channels but layer array " +
                               std::to_string(i - 1) + " gives " + std::to_string(params[i - 1].head_size));

  // Each sub-model takes ownership of its condition model, so a new one is created from the
  // document every time. A null document means there is none.
  std::unique_ptr<DSP> condition;
  if (!condition_dsp_document_.is_null()) {
    ModelData data;
    condition = create_model_from_json(condition_dsp_document_, data);
  }
  const double rate = reset_happened_ ? reset_sample_rate_ : expected_sample_rate_;
  auto model = std::make_unique<wavenet::WaveNet>(in_channels_, params, false, std::nullopt, weights,
                                                  std::move(condition), head_scale_, rate);
  // A model built later must pick up the current setting, because set_prewarm_on_reset reaches
  // only those that exist when it is called.
  model->set_prewarm_on_reset(prewarm_on_reset_.load(std::memory_order_acquire));
  return model;
}

// ---- config -----------------------------------------------------------------

SlimmableWavenetConfig::SlimmableWavenetConfig(nlohmann::json config) : config_(std::move(config)) {}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double sample_rate) {
  // The WaveNet config may sit under "model" or be the config itself; w refers into config_
  // without copying it.
  const nlohmann::json& w = config_.is_object() && config_.contains("model") ? config_["model"] : config_;
  wavenet::WaveNetConfig parsed = wavenet::parse_wavenet_config(w, sample_rate);
  std::vector<std::vector<int>> allowed;
  // One list is pushed per layer entry, even an empty one, because the constructor matches lists
  // to arrays by index and refuses differing counts.
  for (const nlohmann::json& layer : w.at("layers")) {
    std::vector<int> list;
    if (layer.is_object() && layer.contains("slimmable") && layer["slimmable"].is_object()) {
      const nlohmann::json& slim = layer["slimmable"];
      const std::string method = slim.value("method", std::string());
      // A missing method is refused just like an unknown one.
      if (method != "slice_channels_uniform")
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
      if (slim.contains("kwargs") && slim["kwargs"].contains("allowed_channels")) {
        // Widths are sizes like "channels": JSON integers within 32 bits, so a
        // large number neither wraps nor meets an undefined float conversion.
        for (const nlohmann::json& v : slim["kwargs"]["allowed_channels"])
          list.push_back(json_integer(v, "SlimmableWavenet: allowed_channels"));
      } else {
        const int channels = layer.at("channels").get<int>();
        // Without an explicit list every width is allowed: 3 channels give {1, 2, 3}, so ratio 0.5
        // picks index 1, width 2.
        for (int c = 1; c <= channels; ++c) list.push_back(c);
      }
    }
    allowed.push_back(std::move(list));
  }
  nlohmann::json condition;
  if (w.contains("condition_dsp") && !w["condition_dsp"].is_null()) condition = w["condition_dsp"];
  return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_arrays), std::move(allowed), parsed.in_channels,
                                            parsed.with_head, std::move(condition), std::move(weights),
                                            parsed.head_scale, sample_rate);
}

}  // namespace nam::slimmable_wavenet
