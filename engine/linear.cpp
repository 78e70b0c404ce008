/*
 * Turns a JSON config and a flat weight list into a FIR filter bank and runs it. Control goes from
 * parse_linear_config through LinearConfig::create to the Linear constructor, which splits the
 * weights into stored_ and bias_. Reset and set_max_buffer_size build a complete State aside with
 * build_state, then commit swaps it in, so an exception while building leaves the running members
 * untouched. The histories have no room until one of those two has run, so it must come before
 * process; both replace what process reads and must not overlap it.
 */
#include "engine/linear.h"
#include "engine/json_integer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/fir_dot.h"

namespace nam {

namespace linear {

LinearImplementation parse_implementation(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "auto") return LinearImplementation::automatic;
  if (lower == "direct" || lower == "legacy" || lower == "old") return LinearImplementation::direct;
  if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
    return LinearImplementation::partitioned_fft;
  throw std::runtime_error("Unsupported Linear implementation: " + name);
}

namespace {

int64_t read_count(const nlohmann::json& value, const char* key) {
  return json_integer64(value, std::string("Linear: \"") + key + "\"");
}

int read_channels(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end()) return 1;
  const int64_t v = read_count(*it, key);
  // Below 1 is left to the model's own "Channel counts must be positive".
  if (v < 1) return 0;
  if (v > std::numeric_limits<int>::max())
    throw std::runtime_error(std::string("Linear: \"") + key + "\" is out of range");
  return static_cast<int>(v);
}

}  // namespace

// The receptive_field and bias keys are required, the channel counts and implementation optional.
// The channel layout and the number of weights are checked later, by the Linear constructor.
std::unique_ptr<ModelConfig> parse_linear_config(const nlohmann::json& config, double /*sample_rate*/) {
  if (!config.is_object()) throw std::runtime_error("Linear: config must be an object");
  const auto rf = config.find("receptive_field");
  if (rf == config.end()) throw std::runtime_error("Linear: config is missing \"receptive_field\"");
  const auto bias = config.find("bias");
  if (bias == config.end()) throw std::runtime_error("Linear: config is missing \"bias\"");

  auto out = std::make_unique<LinearConfig>();
  const int64_t length = read_count(*rf, "receptive_field");
  if (length < 0) throw std::runtime_error("Linear: \"receptive_field\" must not be negative");
  if (length > std::numeric_limits<int>::max()) throw std::runtime_error("Linear: \"receptive_field\" is too large");
  out->receptive_field = static_cast<int>(length);
  out->bias = bias->get<bool>();
  out->in_channels = read_channels(config, "in_channels");
  out->out_channels = read_channels(config, "out_channels");
  const auto impl = config.find("implementation");
  if (impl != config.end()) out->implementation = parse_implementation(impl->get<std::string>());
  return out;
}

// sample_rate becomes the model's expected rate, which Reset compares with the processing rate.
std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double sample_rate) {
  return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, implementation,
                                  sample_rate);
}

}  // namespace linear

using linear::LinearImplementation;

namespace {

constexpr int64_t kBufferLimit = int64_t{1} << 31;

// build_state calls this with the active length, so under automatic the method can change when
// resampling makes the response longer or shorter.
LinearImplementation choose(LinearImplementation requested, int64_t length) {
  // An empty response has nothing to transform: its output is the bias.
  if (length == 0) return LinearImplementation::direct;
  if (requested != LinearImplementation::automatic) return requested;
  return linear::convolution_profile(length).selects;
}

bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

// Checked before the base allocates one history per input channel.
int checked_channels(int channels) {
  if (channels > Linear::kMaxChannels)
    throw std::runtime_error("Linear supports at most " + std::to_string(Linear::kMaxChannels) +
                             " input and output channels");
  return channels;
}

// Catmull-Rom resampling of q from rate h to rate r into `length` taps, scaled
// by h / r so the DC gain stays about the same.
std::vector<float> resample(const std::vector<float>& q, double h, double r, int64_t length) {
  const double ratio = r / h;
  const int64_t m = static_cast<int64_t>(q.size());
  // Taps outside the response read as 0.0, so the interpolation needs no edge cases and an empty
  // response yields zeros.
  auto at = [&](int64_t i) { return (i < 0 || i >= m) ? 0.0 : static_cast<double>(q[static_cast<size_t>(i)]); };
  std::vector<float> out(static_cast<size_t>(length));
  for (int64_t n = 0; n < length; ++n) {
    // Position of output tap n on the source grid. From 48000 to 96000 Hz the ratio is 2, so n = 3
    // gives s = 1.5, i = 1, u = 0.5 and v = (9 * (p1 + p2) - p0 - p3) / 16, then halved by h / r.
    const double s = static_cast<double>(n) / ratio;
    const double fi = std::floor(s);
    const int64_t i = static_cast<int64_t>(fi);
    const double u = s - fi;
    const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const double v =
        p1 + 0.5 * u * ((p2 - p0) + u * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) + u * (3.0 * (p1 - p2) + p3 - p0)));
    out[static_cast<size_t>(n)] = static_cast<float>((h / r) * v);
  }
  return out;
}

}  // namespace

// The replacement for what commit swaps. After the swap it holds the old buffers, which are freed
// when the caller's State goes out of scope.
struct Linear::State {
  std::vector<std::vector<float>> active;
  std::vector<std::vector<float>> reversed;
  std::vector<double> dc_gains;
  int receptive_field = 0;
  LinearImplementation effective = LinearImplementation::direct;
  std::unique_ptr<linear::PartitionedConvolver> engine;
  bool sized = false;
  int max_buffer_size = 0;
  std::vector<std::vector<float>> histories;
  std::vector<std::vector<float>> outputs;
};

Linear::Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
               LinearImplementation implementation, double expected_sample_rate)
    // The histories start empty; set_max_buffer_size sizes them once the block
    // size is known, after its size checks.
    : Buffer(checked_channels(in_channels), checked_channels(out_channels), 0, expected_sample_rate),
      requested_(implementation) {
  if (out_channels != 1 && in_channels != 1 && in_channels != out_channels)
    throw std::runtime_error("Linear requires equal channel counts or one input/output channel");
  if (receptive_field < 0) throw std::runtime_error("Linear: receptive field must not be negative");
  const int64_t length = receptive_field;
  const int64_t responses = responses_count();
  const int64_t biases = (in_channels == out_channels || out_channels == 1) ? 1 : out_channels;
  // With length 3 and bias set, 2 in and 2 out need 3 + 1 = 4 weights, 1 in and 2 out need 6 + 2 =
  // 8, and 2 in and 1 out need 6 + 1 = 7. The slices below rely on this match to stay inside
  // weights.
  if (responses * length + (bias ? biases : 0) != static_cast<int64_t>(weights.size()))
    throw std::runtime_error("Linear parameter count does not match impulse responses and output biases");

  stored_.resize(static_cast<size_t>(responses));
  for (int64_t r = 0; r < responses; ++r)
    stored_[static_cast<size_t>(r)].assign(weights.begin() + r * length, weights.begin() + (r + 1) * length);
  bias_.assign(static_cast<size_t>(out_channels), 0.f);
  if (bias)
    for (int o = 0; o < out_channels; ++o)
      bias_[o] = weights[static_cast<size_t>(responses * length + (biases == 1 ? 0 : o))];
  history_ptrs_.assign(static_cast<size_t>(in_channels), nullptr);

  // stored_ is copied, so it keeps the taps at their original rate for later Resets; -1 leaves the
  // histories alone.
  State next;
  build_state(next, stored_, -1);
  commit(next);
}

Linear::~Linear() = default;

// Number of convolution routes, which may exceed the number of responses: 2 in and 2 out make two
// routes sharing one response.
int64_t Linear::pairs() const { return std::max(in_channels_, out_channels_); }

int Linear::responses_count() const {
  return in_channels_ == out_channels_ ? 1 : std::max(in_channels_, out_channels_);
}

bool Linear::adapts_to_sample_rate() const { return finite_positive(expected_sample_rate_); }

// max_buffer_size < 0 builds the responses and engine only (construction).
void Linear::build_state(State& next, std::vector<std::vector<float>> responses, int max_buffer_size) const {
  const int64_t length = static_cast<int64_t>(responses.empty() ? 0 : responses[0].size());
  // kMaxActiveTaps is 2^23, so a two-route model may hold 4194304 taps per response. The cast of
  // length to int below relies on this bound.
  if (max_buffer_size < 0) {
    if (pairs() * length > kMaxActiveTaps) throw std::length_error("Linear impulse responses are too large");
  } else if (pairs() * length > kMaxActiveTaps || 32 * static_cast<int64_t>(max_buffer_size) + length >= kBufferLimit) {
    throw std::length_error("Linear input buffer is too large");
  }
  next.receptive_field = static_cast<int>(length);
  next.reversed.resize(responses.size());
  next.dc_gains.assign(responses.size(), 0.0);
  for (size_t r = 0; r < responses.size(); ++r) {
    // fir_dot walks taps and samples upward in memory, and the history runs from old to new, so
    // the taps are stored last to first.
    next.reversed[r].assign(responses[r].rbegin(), responses[r].rend());
    double sum = 0.0;
    for (float tap : responses[r]) sum += tap;
    next.dc_gains[r] = sum;
  }
  next.active = std::move(responses);
  next.effective = choose(requested_, length);
  if (next.effective == LinearImplementation::partitioned_fft) {
    next.engine = std::make_unique<linear::PartitionedConvolver>();
    next.engine->build(next.active, in_channels_, out_channels_);
  }
  if (max_buffer_size >= 0) {
    next.sized = true;
    next.max_buffer_size = max_buffer_size;
    // Room for 32 blocks plus the response: 4096 frames and 1000 taps give 131072 + 1000 = 132072
    // floats.
    const size_t history = static_cast<size_t>(32 * static_cast<int64_t>(max_buffer_size) + length);
    next.histories.assign(static_cast<size_t>(in_channels_), std::vector<float>(history, 0.f));
    next.outputs.resize(static_cast<size_t>(out_channels_));
    for (auto& o : next.outputs) o.assign(static_cast<size_t>(max_buffer_size), 0.f);
  }
}

void Linear::commit(State& next) noexcept {
  active_.swap(next.active);
  reversed_.swap(next.reversed);
  dc_gains_.swap(next.dc_gains);
  receptive_field_ = next.receptive_field;
  effective_ = next.effective;
  engine_.swap(next.engine);
  if (next.sized) {
    max_buffer_size_ = next.max_buffer_size;
    input_buffers_.swap(next.histories);
    output_buffers_.swap(next.outputs);
  }
  // Starts one response length in, so the first frame has past samples to reach back to.
  input_buffer_offset_ = receptive_field_;
}

// Rebuilds from active_, not stored_, so a resampling done by Reset is kept. The new histories are
// zero, so past input is dropped.
void Linear::set_max_buffer_size(int size) {
  if (size < 0) throw std::length_error("Linear input buffer is too large");
  State next;
  build_state(next, active_, size);
  commit(next);
}

void Linear::Reset(double sample_rate, int max_buffer_size) {
  if (!finite_positive(sample_rate))
    throw std::invalid_argument("Linear processing sample rate must be finite and positive");
  if (expected_sample_rate_ != -1.0 && !finite_positive(expected_sample_rate_))
    throw std::invalid_argument("Linear training sample rate must be finite and positive, or unknown (-1)");
  if (max_buffer_size < 0) throw std::invalid_argument("Linear maximum buffer size must be non-negative");

  // Every size is known before anything is allocated.
  const bool resampling = expected_sample_rate_ != -1.0 && expected_sample_rate_ != sample_rate;
  // Starts from stored_, not active_, so repeated Resets do not resample taps that were already
  // resampled.
  int64_t length = static_cast<int64_t>(stored_.empty() ? 0 : stored_[0].size());
  if (resampling) {
    const double ratio = sample_rate / expected_sample_rate_;
    // 1000 taps from 48000 to 44100 Hz give 918.75, rounded up to 919. The limits are tested on
    // the double because converting an out-of-range double to an integer is undefined.
    const double w = std::ceil(ratio * static_cast<double>(length));
    if (!std::isfinite(w) || w > 2147483647.0 || static_cast<double>(pairs()) * w > static_cast<double>(kMaxActiveTaps))
      throw std::length_error("Resampled Linear impulse response is too large");
    // An empty response becomes a single zero tap here.
    length = std::max<int64_t>(static_cast<int64_t>(w), 1);
  }
  if (pairs() * length > kMaxActiveTaps || length + 32 * static_cast<int64_t>(max_buffer_size) >= kBufferLimit)
    throw std::length_error("Linear input buffer is too large");

  std::vector<std::vector<float>> responses;
  if (resampling) {
    responses.reserve(stored_.size());
    for (const auto& q : stored_) responses.push_back(resample(q, expected_sample_rate_, sample_rate, length));
  } else {
    responses = stored_;
  }
  State next;
  build_state(next, std::move(responses), max_buffer_size);
  commit(next);
  // Recorded after commit, so a Reset that fails while building keeps the old rate.
  external_sample_rate_ = sample_rate;
  has_external_sample_rate_ = true;
  if (prewarm_on_reset_.load(std::memory_order_acquire)) prewarm();
}

void Linear::prewarm_with_buffers(const double* seeds, double* captures) {
  // A block size of 0 means no room for a block yet, also after a Reset with 0, so 4096 frames are
  // assumed.
  if (max_buffer_size_ == 0) set_max_buffer_size(4096);
  std::vector<float> values(static_cast<size_t>(in_channels_), 0.f);
  for (int c = 0; c < in_channels_; ++c) {
    values[c] = seeds ? static_cast<float>(seeds[c]) : 0.f;
    // Filling the whole history makes the past look as if the seed had been playing for longer
    // than the response.
    std::fill(input_buffers_[c].begin(), input_buffers_[c].end(), values[c]);
  }
  for (auto& o : output_buffers_) std::fill(o.begin(), o.end(), 0.f);
  input_buffer_offset_ = receptive_field_;
  if (engine_) engine_->warm_start(seeds ? values.data() : nullptr);
  if (captures) {
    // The steady output is bias plus DC gain times seed: taps 0.5 and 0.25, seed 0.5 and bias 0.1
    // give 0.1 + 0.75 * 0.5 = 0.475.
    for (int o = 0; o < out_channels_; ++o) captures[o] = bias_[o];
    const int pairs = std::max(in_channels_, out_channels_);
    const int responses = responses_count();
    for (int i = 0; i < pairs; ++i) {
      const double v = seeds ? seeds[in_channels_ == 1 ? 0 : i] : 0.0;
      // Skipping a zero seed also keeps 0 times an infinite gain from turning the capture into
      // NaN.
      if (v == 0.0) continue;
      captures[out_channels_ == 1 ? 0 : i] += dc_gains_[responses == 1 ? 0 : i] * v;
    }
  }
}

void Linear::process(double** input, double** output, int num_frames) {
  update_buffers(input, num_frames);
  const int64_t p = input_buffer_offset_;
  if (effective_ == LinearImplementation::partitioned_fft && engine_) {
    // Refreshed per block because commit may have swapped in other histories.
    for (int c = 0; c < in_channels_; ++c) history_ptrs_[c] = input_buffers_[c].data();
    engine_->process(history_ptrs_.data(), p, bias_.data(), output, num_frames);
  } else {
    // The bias goes in first because the routes below add to the output; with several inputs and
    // one output they sum there.
    for (int o = 0; o < out_channels_; ++o) std::fill(output[o], output[o] + num_frames, static_cast<double>(bias_[o]));
    const int64_t length = receptive_field_;
    if (length > 0) {
      const int pairs = std::max(in_channels_, out_channels_);
      const bool shared = reversed_.size() == 1;
      for (int i = 0; i < pairs; ++i) {
        const float* taps = reversed_[shared ? 0 : i].data();
        // Oldest sample needed for frame 0. With p = 10 and length 3, x starts at sample 8, so the
        // reversed taps h2, h1, h0 meet samples 8, 9, 10; frame j shifts this by j.
        const float* x = input_buffers_[in_channels_ == 1 ? 0 : i].data() + (p - length + 1);
        double* out = output[out_channels_ == 1 ? 0 : i];
        for (int j = 0; j < num_frames; ++j) out[j] += linear::fir_dot(taps, x + j, length);
      }
    }
  }
  input_buffer_offset_ += num_frames;
}

}  // namespace nam
