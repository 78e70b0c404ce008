/*
 * Evaluates the model block by block and brings its histories to a steady state before audio
 * starts. Construction checks that the widths of neighbouring stages agree, then hands out the
 * weights; set_max_buffer_size must give the matrices their columns before process can run. In
 * process, load_input fills the input matrix, compute_condition derives the condition from it, and
 * each layer array reads that condition plus the two outputs of the array before it. Prewarming
 * feeds constant input through the same path, and without a condition model it keeps the resulting
 * frames so that a repeat with equal seeds can restore them.
 */
#include "wavenet/wavenet.h"
#include "engine/stream_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/weight_cursor.h"

namespace nam::wavenet {

namespace {

// The DSP base needs the output width before the constructor body runs, so the empty list is
// refused here, ahead of arrays.back(). When with_head is set but the configuration is absent,
// this falls back to the last head_size and the constructor body then throws.
int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<HeadConfig>& head) {
  if (arrays.empty()) throw std::runtime_error("WaveNet requires at least one layer array");
  return with_head && head ? head->out_channels : arrays.back().head_size;
}

}  // namespace

WaveNet::WaveNet(int in_channels, const std::vector<LayerArrayParams>& arrays, bool with_head,
                 const std::optional<HeadConfig>& head, const std::vector<float>& weights,
                 std::unique_ptr<DSP> condition_dsp, float head_scale, double expected_sample_rate)
    : DSP(in_channels, output_channels(arrays, with_head, head), expected_sample_rate),
      condition_dsp_(std::move(condition_dsp)),
      head_scale_(head_scale) {
  if (condition_dsp_ && condition_dsp_->in_channels() != in_channels)
    throw std::runtime_error(stream_text("input channels of WaveNet (", in_channels,
                                         ") don't match input channels of condition DSP (",
                                         condition_dsp_->in_channels(), "!\n"));
  if (with_head) {
    if (!head) throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
    if (head->in_channels != arrays.back().head_size)
      throw std::runtime_error(stream_text("WaveNet head in_channels (", head->in_channels,
                                           ") must match last layer array head_size (", arrays.back().head_size, ")"));
    head_ = std::make_unique<Head>(*head);
  } else if (head) {
    throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
  }

  layer_arrays_.reserve(arrays.size());
  // A chain that passes, with one input channel and no condition model: array 0 has input_size 1,
  // channels 16 and head_size 8; array 1 then needs input_size 16, channels 8 and a head input
  // size of 8, and both need condition_size 1.
  for (size_t i = 0; i < arrays.size(); ++i) {
    const LayerArrayParams& p = arrays[i];
    if (condition_dsp_ && condition_dsp_->out_channels() != p.condition_size)
      throw std::runtime_error(stream_text("condition_size of layer ", i, " (", p.condition_size,
                                           ") doesn't match output channels of condition DSP (",
                                           condition_dsp_->out_channels(), "!\n"));
    layer_arrays_.emplace_back(p);
    if (i >= 1 && p.channels != arrays[i - 1].head_size)
      throw std::runtime_error(stream_text("channels of layer ", i, " (", p.channels,
                                           ") doesn't match head_size of preceding layer (", arrays[i - 1].head_size,
                                           "!\n"));
    // The copies between arrays move whole blocks of rows: every width that one
    // stage hands to the next must match, or they run past a matrix.
    if (i == 0 && p.input_size != in_channels)
      throw std::runtime_error(stream_text("WaveNet: input_size of layer 0 (", p.input_size,
                                           ") doesn't match input channels of WaveNet (", in_channels, ")"));
    if (i >= 1 && p.input_size != arrays[i - 1].channels)
      throw std::runtime_error(stream_text("WaveNet: input_size of layer ", i, " (", p.input_size,
                                           ") doesn't match channels of preceding layer (", arrays[i - 1].channels,
                                           ")"));
    if (!condition_dsp_ && p.condition_size != in_channels)
      throw std::runtime_error(stream_text("WaveNet: condition_size of layer ", i, " (", p.condition_size,
                                           ") doesn't match input channels of WaveNet (", in_channels,
                                           ") and there is no condition DSP"));
    if (i >= 1 && p.head_input_size() != arrays[i - 1].head_size)
      throw std::runtime_error(stream_text("WaveNet: head input size of layer ", i, " (", p.head_input_size(),
                                           ") doesn't match head_size of preceding layer (", arrays[i - 1].head_size,
                                           ")"));
  }

  // Zero is also a legitimate seed, so matching seeds alone do not prove that anything was saved;
  // prewarm_with_buffers asks has_steady_frames as well.
  steady_seeds_.assign(static_cast<size_t>(in_channels_), 0.0);
  steady_outputs_.assign(static_cast<size_t>(out_channels_), 0.0);

  // The flat list has a fixed order: every layer array from first to last, then the head if there
  // is one, then one value for the head scale. Changing the order of these calls would assign the
  // wrong numbers without changing the count, so neither length check would notice.
  WeightCursor cursor(weights, "WaveNet");
  try {
    for (LayerArray& a : layer_arrays_) a.set_weights(cursor);
    if (head_) head_->set_weights(cursor);
    head_scale_ = cursor.next();
  } catch (const std::runtime_error&) {
    throw std::runtime_error(
        stream_text("Weight mismatch: provided ", weights.size(), " weights, but the model expects more."));
  }
  // Leftover weights mean that the configuration describes a smaller model than the list was made
  // for.
  if (!cursor.at_end())
    throw std::runtime_error(stream_text("Weight mismatch: assigned ", cursor.position(), " weights, but ",
                                         weights.size(), " were provided."));

  // Summed in 64 bits so that the limit is tested before narrowing to int. With R = 4092 and no
  // condition model the prewarm count is 4093; with a condition model that asks for 100 frames it
  // is 4192.
  std::int64_t rf = 0;
  for (const LayerArray& a : layer_arrays_) rf += a.receptive_field();
  if (head_) rf += head_->receptive_field();
  // Output frame t is steady once the condition is steady over frames t - R..t
  // and t >= R: R + P frames when the condition settles after P >= 1 frames,
  // R + 1 when it needs none (the input itself, or a memoryless model).
  const std::int64_t extra = condition_dsp_ ? std::max(condition_dsp_->prewarm_samples(), 1) : 1;
  if (rf + extra > std::numeric_limits<int>::max()) throw std::runtime_error("WaveNet: receptive field too large");
  receptive_field_ = static_cast<int>(rf);
  prewarm_sample_count_ = static_cast<int>(rf + extra);
}

WaveNet::~WaveNet() = default;

int WaveNet::condition_input_channels() const { return in_channels_; }

// Rows are channels and columns are frames. The narrowing to float happens here, so everything
// downstream, the condition model included, sees the rounded samples.
void WaveNet::load_input(const double* const* inputs, int n) TQ_NONBLOCKING {
  const int channels = condition_input_channels();
  for (int ch = 0; ch < channels; ++ch) {
    const double* in = inputs[ch];
    for (int t = 0; t < n; ++t) input_matrix_(ch, t) = static_cast<float>(in[t]);
  }
}

// Only the first n columns are written; later columns keep data from earlier, longer blocks, which
// is why the users of these matrices also take n. The condition model works on double channel
// buffers, so its input is widened again and its output narrowed.
void WaveNet::compute_condition(int n) TQ_NONBLOCKING {
  if (!condition_dsp_) {
    condition_.leftCols(n) = input_matrix_.leftCols(n);
    return;
  }
  const int channels = condition_input_channels();
  for (int ch = 0; ch < channels; ++ch)
    for (int t = 0; t < n; ++t) condition_input_buffers_[ch][t] = static_cast<double>(input_matrix_(ch, t));
  condition_dsp_->process(condition_input_pointers_.data(), condition_output_pointers_.data(), n);
  const int out = condition_dsp_->out_channels();
  for (int ch = 0; ch < out; ++ch)
    for (int t = 0; t < n; ++t) condition_(ch, t) = static_cast<float>(condition_output_buffers_[ch][t]);
}

void WaveNet::process(double** input, double** output, int n) TQ_NONBLOCKING {
  load_input(input, n);
  compute_condition(n);
  for (size_t i = 0; i < layer_arrays_.size(); ++i) {
    LayerArray& a = layer_arrays_[i];
    if (i == 0) {
      // The first array has no predecessor, so its head input is cleared for each block; otherwise
      // it would still hold what the previous block left there.
      a.head_inputs().leftCols(n).setZero();
      a.process(input_matrix_, condition_, n);
    } else {
      const LayerArray& prev = layer_arrays_[i - 1];
      a.head_inputs().leftCols(n) = prev.get_head_output().leftCols(n);
      a.process(prev.get_layer_outputs(), condition_, n);
    }
  }
  const Eigen::MatrixXf& last = layer_arrays_.back().get_head_output();
  // The scale is applied once in either branch: before the head when there is one, otherwise on
  // the way out. It has to precede the head because the head contains activations, and scaling
  // after a nonlinear stage gives a different result.
  if (head_) {
    head_input_.leftCols(n) = head_scale_ * last.leftCols(n);
    head_->process(head_input_, n);
    const Eigen::MatrixXf& h = head_->get_output();
    for (int ch = 0; ch < out_channels_; ++ch)
      for (int t = 0; t < n; ++t) output[ch][t] = static_cast<double>(h(ch, t));
  } else {
    for (int ch = 0; ch < out_channels_; ++ch)
      for (int t = 0; t < n; ++t) output[ch][t] = static_cast<double>(head_scale_ * last(ch, t));
  }
}

// Zero is accepted and leaves the matrices without columns; the prewarm code reads a size of 0 as
// "not sized yet" and picks 4096.
void WaveNet::set_max_buffer_size(int n) {
  if (n < 0) throw std::invalid_argument("WaveNet: max buffer size must not be negative");
  max_buffer_size_ = n;
  const int channels = condition_input_channels();
  input_matrix_.resize(channels, n);
  if (condition_dsp_) {
    // Reset is the one sizing call every architecture answers (composite models
    // size their children there); the condition model is prewarmed with the
    // WaveNet, not here. It runs at the WaveNet's own rate: the WaveNet never
    // adapts to the processing rate.
    double rate = expected_sample_rate_;
    // An expected rate of -1, for example, fails this test: the external rate is used if it is set
    // and positive, otherwise 48000.
    if (!(std::isfinite(rate) && rate > 0.0))
      rate = has_external_sample_rate_ && external_sample_rate_ > 0.0 ? external_sample_rate_ : 48000.0;
    // The flag is switched off only around Reset and put back on both the normal and the throwing
    // path, so the caller's setting survives a failure.
    const bool prewarm = condition_dsp_->prewarm_on_reset();
    condition_dsp_->set_prewarm_on_reset(false);
    try {
      condition_dsp_->Reset(rate, n);
    } catch (...) {
      condition_dsp_->set_prewarm_on_reset(prewarm);
      throw;
    }
    condition_dsp_->set_prewarm_on_reset(prewarm);
    const int out = condition_dsp_->out_channels();
    condition_.resize(out, n);
    condition_input_buffers_.assign(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(n), 0.0));
    condition_output_buffers_.assign(static_cast<size_t>(out), std::vector<double>(static_cast<size_t>(n), 0.0));
    // The assign calls above may move the sample storage, so the raw pointers must be taken again
    // after every resize.
    condition_input_pointers_.resize(condition_input_buffers_.size());
    condition_output_pointers_.resize(condition_output_buffers_.size());
    for (size_t c = 0; c < condition_input_buffers_.size(); ++c)
      condition_input_pointers_[c] = condition_input_buffers_[c].data();
    for (size_t c = 0; c < condition_output_buffers_.size(); ++c)
      condition_output_pointers_[c] = condition_output_buffers_[c].data();
  } else {
    condition_.resize(channels, n);
  }
  for (LayerArray& a : layer_arrays_) a.set_max_buffer_size(n);
  if (head_) {
    head_->set_max_buffer_size(n);
    head_input_.resize(head_->in_channels(), n);
  }
}

void WaveNet::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  if (condition_dsp_) condition_dsp_->set_prewarm_on_reset(prewarm);
}

bool WaveNet::prewarm_is_exact() const { return condition_dsp_ ? condition_dsp_->prewarm_is_exact() : true; }

int WaveNet::prewarm_samples() { return prewarm_sample_count_; }

void WaveNet::run_constant(const double* seeds, double* captures, std::int64_t frames) {
  // Whole chunks are processed, so the run may overshoot: 4093 frames at a chunk of 512 take 8
  // passes, or 4096 frames. With constant input the extra frames only repeat the steady state, and
  // the last sample of the last chunk is the one captured. Callers size the buffers first, since
  // even a chunk of 1 needs one column.
  const int chunk = max_buffer_size_ > 1 ? max_buffer_size_ : 1;
  std::vector<std::vector<double>> in(static_cast<size_t>(in_channels_));
  std::vector<std::vector<double>> out(static_cast<size_t>(out_channels_), std::vector<double>(chunk, 0.0));
  std::vector<double*> in_ptrs, out_ptrs;
  for (int c = 0; c < in_channels_; ++c) {
    in[c].assign(static_cast<size_t>(chunk), seeds ? seeds[c] : 0.0);
    in_ptrs.push_back(in[c].data());
  }
  for (auto& o : out) out_ptrs.push_back(o.data());
  std::int64_t remaining = frames;
  do {
    process(in_ptrs.data(), out_ptrs.data(), chunk);
    remaining -= chunk;
  } while (remaining > 0);
  if (captures)
    for (int c = 0; c < out_channels_; ++c) captures[c] = out[c][static_cast<size_t>(chunk - 1)];
}

void WaveNet::prewarm_with_buffers(const double* seeds, double* captures) {
  if (condition_dsp_) {
    // An inexact condition model may still be drifting after its prewarm, so the shortcut below
    // does not apply and the base class runs the whole model instead.
    if (!condition_dsp_->prewarm_is_exact()) {
      DSP::prewarm_with_buffers(seeds, captures);
      return;
    }
    // Sizing must come before the condition model is prewarmed, because it calls Reset on that
    // model.
    if (max_buffer_size_ == 0) set_max_buffer_size(4096);
    std::vector<double> s(static_cast<size_t>(in_channels_), 0.0);
    if (seeds) std::copy(seeds, seeds + in_channels_, s.begin());
    std::vector<const double*> s_ptrs;
    for (double& v : s) s_ptrs.push_back(&v);
    // The seeds take the same route through load_input as audio does, so the condition model is
    // prewarmed with exactly the float-rounded values it will receive in process.
    load_input(s_ptrs.data(), 1);
    std::vector<double> condition_seeds(static_cast<size_t>(condition_input_channels()));
    for (size_t c = 0; c < condition_seeds.size(); ++c) condition_seeds[c] = static_cast<double>(input_matrix_(c, 0));
    condition_dsp_->prewarm_with_buffers(condition_seeds.data(), nullptr);
    // With the condition already steady, output frame R is the first whose whole
    // window holds the constant input: R + 1 frames reach the steady state.
    if (captures == nullptr && receptive_field_ < 1) return;
    run_constant(seeds, captures, static_cast<std::int64_t>(receptive_field_) + 1);
    return;
  }

  if (max_buffer_size_ == 0) set_max_buffer_size(4096);
  // Saved frames hold for one set of seeds only, so the comparison is exact, with null seeds
  // counting as zeros. One convolution stack without saved frames is enough to force a full run.
  bool usable = true;
  for (int c = 0; c < in_channels_; ++c)
    if (steady_seeds_[c] != (seeds ? seeds[c] : 0.0)) usable = false;
  for (const LayerArray& a : layer_arrays_)
    if (!a.has_steady_frames()) usable = false;
  if (head_ && !head_->has_steady_frames()) usable = false;

  if (usable) {
    for (LayerArray& a : layer_arrays_) a.restore_steady_frames();
    if (head_) head_->restore_steady_frames();
  } else {
    // The order matters: the run must finish before the frames are captured, since capturing takes
    // the state it leaves behind. The outputs are kept too, because the restore path processes
    // nothing and could not produce them.
    DSP::prewarm_with_buffers(seeds, steady_outputs_.data());
    for (int c = 0; c < in_channels_; ++c) steady_seeds_[c] = seeds ? seeds[c] : 0.0;
    for (LayerArray& a : layer_arrays_) a.capture_steady_frames();
    if (head_) head_->capture_steady_frames();
  }
  if (captures) std::copy(steady_outputs_.begin(), steady_outputs_.end(), captures);
}

}  // namespace nam::wavenet
