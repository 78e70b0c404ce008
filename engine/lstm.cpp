#include "engine/lstm.h"
#include <algorithm>
#include "engine/json_integer.h"
#include "engine/lstm_gates.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::lstm {

namespace {

int read_int(const nlohmann::json& config, const char* key, int fallback, bool required) {
  const auto it = config.find(key);
  if (it == config.end()) {
    if (required) throw std::runtime_error(std::string("LSTM: missing required key \"") + key + "\"");
    return fallback;
  }
  return nam::json_integer(*it, std::string("LSTM: \"") + key + "\"");
}

// No model has this many channels; the input vector is not backed by weights
// when there are no layers, so the count is bounded here.
constexpr int kMaxChannels = 1 << 16;

// Channel counts below 1 have already been refused by the DSP base.
void check_sizes(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
                 const std::vector<float>& weights) {
  if (num_layers < 0 || input_size < 0 || hidden_size < 0) {
    throw std::runtime_error("LSTM: num_layers, input_size and hidden_size must not be negative");
  }
  if (input_size != in_channels) {
    throw std::runtime_error("LSTM: input_size (" + std::to_string(input_size) + ") must equal in_channels (" +
                             std::to_string(in_channels) + ")");
  }
  if (in_channels > kMaxChannels || out_channels > kMaxChannels) {
    throw std::runtime_error("LSTM: more than " + std::to_string(kMaxChannels) + " channels");
  }
  if (num_layers > 0 && hidden_size < 1) throw std::runtime_error("LSTM: hidden_size must be at least 1");
  const std::int64_t count = expected_weight_count(num_layers, input_size, hidden_size, out_channels);
  if (count > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("LSTM: the sizes need " + std::to_string(count) +
                             " weights, more than a 32-bit count holds");
  }
  WeightCursor probe(weights, "LSTM");
  probe.require(count);  // fails before anything is allocated
}

}  // namespace

std::int64_t expected_weight_count(int num_layers, int input_size, int hidden_size, int out_channels) {
  const std::int64_t h = hidden_size;
  const std::int64_t first = 4 * h * (input_size + h) + 4 * h + 2 * h;
  const std::int64_t rest = 4 * h * (h + h) + 4 * h + 2 * h;
  std::int64_t total = 0;
  if (num_layers > 0) total = first + (static_cast<std::int64_t>(num_layers) - 1) * rest;
  return total + static_cast<std::int64_t>(out_channels) * h + out_channels;
}

LSTMCell::LSTMCell(int input_size, int hidden_size, WeightCursor& weights)
    : input_size_(input_size),
      hidden_size_(hidden_size),
      w_(4 * hidden_size, input_size + hidden_size),
      b_(4 * hidden_size),
      xh_(Eigen::VectorXf::Zero(input_size + hidden_size)),
      ifgo_(Eigen::VectorXf::Zero(4 * hidden_size)),
      cell_(hidden_size) {
  // The file's gate rows are input, forget, cell candidate, output; they are kept
  // as input, forget, output, candidate so that the three sigmoids are one run.
  // Each row's sums are computed on their own, so the order changes no result.
  const auto row = [hidden_size](Eigen::Index r) {
    const Eigen::Index gate = r / hidden_size, k = r % hidden_size;
    static constexpr Eigen::Index kStored[4] = {0, 1, 3, 2};
    return kStored[gate] * hidden_size + k;
  };
  for (Eigen::Index r = 0; r < w_.rows(); ++r)
    for (Eigen::Index c = 0; c < w_.cols(); ++c) w_(row(r), c) = weights.next();
  for (Eigen::Index r = 0; r < b_.size(); ++r) b_(row(r)) = weights.next();
  for (int k = 0; k < hidden_size; ++k) xh_(input_size + k) = weights.next();
  for (int k = 0; k < hidden_size; ++k) cell_(k) = weights.next();
}

void LSTMCell::process(const float* x) {
  const int h = hidden_size_;
  for (int i = 0; i < input_size_; ++i) xh_(i) = x[i];
  // Uses the previous frame's hidden state.
  if (!matvec_bias_wide(w_.data(), static_cast<int>(w_.rows()), static_cast<int>(w_.cols()), xh_.data(), b_.data(),
                        ifgo_.data())) {
    ifgo_ = b_;
    ifgo_.noalias() += w_ * xh_;
  }
  // Gate rows as stored: input, forget, output, cell candidate.
  cell_step(ifgo_.data(), cell_.data(), xh_.data() + input_size_, h);
}

LSTM::LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
           const std::vector<float>& weights, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate) {
  check_sizes(in_channels, out_channels, num_layers, input_size, hidden_size, weights);
  input_ = Eigen::VectorXf::Zero(input_size);
  output_ = Eigen::VectorXf::Zero(out_channels);
  WeightCursor cursor(weights, "LSTM");
  cells_.reserve(static_cast<size_t>(num_layers));
  for (int l = 0; l < num_layers; ++l) cells_.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, cursor);
  head_weight_.resize(out_channels, hidden_size);
  head_bias_.resize(out_channels);
  for (int o = 0; o < out_channels; ++o)
    for (int k = 0; k < hidden_size; ++k) head_weight_(o, k) = cursor.next();
  for (int o = 0; o < out_channels; ++o) head_bias_(o) = cursor.next();
  // A surplus after the head is ignored.
}

void LSTM::process(double** input, double** output, int num_frames) {
  if (cells_.empty()) {
    for (int t = 0; t < num_frames; ++t)
      for (int ch = 0; ch < out_channels_; ++ch)
        output[ch][t] = ch < in_channels_ ? static_cast<double>(static_cast<float>(input[ch][t])) : 0.0;
    return;
  }
  LSTMCell* const cells = cells_.data();
  const size_t layers = cells_.size();
  const float* hidden = cells[layers - 1].hidden();
  const int h_size = cells[layers - 1].hidden_size();
  float* in = input_.data();
  for (int t = 0; t < num_frames; ++t) {
    for (int ch = 0; ch < in_channels_; ++ch) in[ch] = static_cast<float>(input[ch][t]);
    cells[0].process(in);
    for (size_t l = 1; l < layers; ++l) cells[l].process(cells[l - 1].hidden());
    if (out_channels_ == 1) {
      // Eigen computes a one-row product as this dot product, summed in order,
      // after its general product set-up; the sum here is the same.
      const float* w = head_weight_.data();
      float dot = w[0] * hidden[0];
      for (int k = 1; k < h_size; ++k) dot += w[k] * hidden[k];
      output[0][t] = static_cast<double>(head_bias_(0) + dot);
    } else {
      const Eigen::Map<const Eigen::VectorXf> h(hidden, h_size);
      output_ = head_bias_;
      output_.noalias() += head_weight_ * h;
      for (int o = 0; o < out_channels_; ++o) output[o][t] = static_cast<double>(output_(o));
    }
  }
}

int LSTM::prewarm_samples() {
  // The rate comes from the file: bound it by the highest rate audio hardware runs
  // at, so that a crafted document cannot make Reset run for minutes.
  constexpr double kMaxPrewarmRate = 384000.0;
  const double half = 0.5 * std::min(expected_sample_rate_, kMaxPrewarmRate);
  if (!(half >= 1.0)) return 1;
  return static_cast<int>(half);
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sample_rate) {
  return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights, sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/) {
  if (!config.is_object()) throw std::runtime_error("LSTM: config must be an object");
  auto out = std::make_unique<LSTMConfig>();
  out->num_layers = read_int(config, "num_layers", 0, true);
  out->input_size = read_int(config, "input_size", 0, true);
  out->hidden_size = read_int(config, "hidden_size", 0, true);
  out->in_channels = read_int(config, "in_channels", 1, false);
  out->out_channels = read_int(config, "out_channels", 1, false);
  if (out->num_layers < 0 || out->input_size < 0 || out->hidden_size < 0) {
    throw std::runtime_error("LSTM: num_layers, input_size and hidden_size must not be negative");
  }
  return out;
}

}  // namespace nam::lstm
