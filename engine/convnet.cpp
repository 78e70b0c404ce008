/*
 * Builds and runs a stack of dilated convolution blocks followed by a linear head. create_config
 * turns JSON into a ConvNetConfig, whose create hands the weights to the ConvNet constructor; one
 * cursor then passes through the blocks in order and ends with the head, so the read order is the
 * weight format. At run time Buffer supplies the new input frames, each later block reads the
 * output of the one before it, and the head mixes the last output. Buffers must be sized by
 * set_max_buffer_size before process runs.
 */
#include "engine/convnet.h"
#include "engine/json_integer.h"
#include "engine/json_type_error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::convnet {

namespace {

int to_int(const nlohmann::json& value, const std::string& what) {
  return nam::json_integer(value, "ConvNet: " + what);
}

const nlohmann::json& required(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end()) throw std::runtime_error(std::string("ConvNet: missing required key \"") + key + "\"");
  return *it;
}

int optional_int(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  return it == config.end() ? 1 : to_int(*it, std::string("\"") + key + "\"");
}

void check_shape(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, int groups) {
  if (in_channels < 1 || out_channels < 1 || channels < 1) throw std::runtime_error("Channel counts must be positive");
  if (dilations.empty()) throw std::runtime_error("ConvNet: \"dilations\" must not be empty");
  std::int64_t sum = 0;
  for (int d : dilations) {
    if (d < 0) throw std::runtime_error("ConvNet: dilations must not be negative");
    sum += d;
  }
  if (groups < 0) throw std::runtime_error("ConvNet: groups must not be negative");
  // Each block has kernel size 2 and so looks back by its dilation: 1, 2, 4 and 8 give 1 + 15 = 16
  // frames. The 64-bit sum keeps a list of large dilations from wrapping below the limit.
  if (1 + sum > ConvNet::kMaxReceptiveField) {
    throw std::runtime_error("ConvNet: receptive field of " + std::to_string(1 + sum) + " frames exceeds " +
                             std::to_string(ConvNet::kMaxReceptiveField));
  }
}

// Runs before the input history is allocated: the shape is checked and the
// weight count is known before anything is sized, so a small file that declares
// huge sizes fails here instead of allocating them.
int checked_receptive_field(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                            bool batchnorm, int groups, const std::vector<float>& weights) {
  check_shape(in_channels, out_channels, channels, dilations, groups);
  const std::int64_t expected =
      expected_weight_count(in_channels, out_channels, channels, dilations, batchnorm, groups);
  // A count of -1 skips this test and leaves the grouping to Conv1D::set_size, which throws when
  // the first block that breaks the rule is shaped. Surplus weights are caught at the end of the
  // constructor.
  if (expected >= 0) WeightCursor(weights, "ConvNet").require(expected);
  // Buffer gets the largest single dilation, not the sum: each Conv1D keeps its own look-back, and
  // process takes just the new frames from the input buffers.
  return *std::max_element(dilations.begin(), dilations.end());
}

}  // namespace

std::int64_t expected_weight_count(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                                   bool batchnorm, int groups) {
  if (groups < 1 || in_channels % groups != 0 || channels % groups != 0) return -1;
  // Each term fits in 64 bits (int32 x int32 x 2); the sum saturates.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto add = [](std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; };
  const std::int64_t c = channels;
  // Batch normalisation brings four values per channel and one eps, and replaces the convolution's
  // bias of one value per channel.
  const std::int64_t per_block_extra = batchnorm ? 4 * c + 1 : c;
  std::int64_t total = 0;
  for (size_t i = 0; i < dilations.size(); ++i) {
    const std::int64_t in = i == 0 ? in_channels : channels;
    const bool depthwise = in == c && c == groups;
    // With 1 input, 4 channels, 1 group, dilations {1, 2} and no batch normalisation, block 0
    // takes 4 * 1 * 2 + 4 = 12 and block 1 takes 4 * 4 * 2 + 4 = 36; a single output then adds 4 +
    // 1 for the head, 53 in all.
    total = add(total, add(depthwise ? c * 2 : c * (in / groups) * 2, per_block_extra));
  }
  return add(total, static_cast<std::int64_t>(out_channels) * c + out_channels);
}

// Folds (x - mean) / sqrt(var + eps) * weight + bias into one multiply and one add per sample. The
// eps comes last in the stream, so the four vectors are read in full before a scale can be
// computed.
BatchNorm::BatchNorm(int dim, WeightCursor& weights) {
  Eigen::VectorXf mean(dim), var(dim), weight(dim), bias(dim);
  for (int i = 0; i < dim; ++i) mean(i) = weights.next();
  for (int i = 0; i < dim; ++i) var(i) = weights.next();
  for (int i = 0; i < dim; ++i) weight(i) = weights.next();
  for (int i = 0; i < dim; ++i) bias(i) = weights.next();
  const float eps = weights.next();
  scale_.resize(dim);
  loc_.resize(dim);
  for (int i = 0; i < dim; ++i) {
    // With weight 2, var 3, eps 1, mean 5 and bias 1, scale is 1 and loc is -4; x = 7 then gives
    // 3, as the unfolded form does.
    scale_(i) = weight(i) / std::sqrt(eps + var(i));
    loc_(i) = bias(i) - scale_(i) * mean(i);
  }
}

void BatchNorm::process(Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> x) const {
  for (Eigen::Index t = 0; t < x.cols(); ++t)
    for (Eigen::Index i = 0; i < x.rows(); ++i) x(i, t) = x(i, t) * scale_(i) + loc_(i);
}

void ConvNetBlock::set_weights(int in_channels, int out_channels, int dilation, bool batchnorm,
                               const activations::ActivationConfig& activation, int groups, WeightCursor& weights) {
  has_batchnorm_ = batchnorm;
  // The kernel size of 2 is also the factor in expected_weight_count, so the two must change
  // together. The bias is left out under batch normalisation, whose loc_ already shifts each
  // channel.
  conv_.set_size(in_channels, out_channels, 2, !batchnorm, dilation, groups);
  conv_.set_weights(weights);
  if (batchnorm) batchnorm_ = BatchNorm(out_channels, weights);
  activation_ = activations::Activation::get(activation);
  if (!activation_) throw std::runtime_error("ConvNet: unknown activation");
}

void ConvNetBlock::set_max_buffer_size(int max_frames) {
  conv_.set_max_buffer_size(max_frames);
  output_ = Eigen::MatrixXf::Zero(conv_.get_out_channels(), max_frames);
}

void ConvNetBlock::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) {
  conv_.process(input, num_frames);
  // Batch normalisation and activation work in place, so they get a copy and the convolution's own
  // output stays as it was computed.
  output_.leftCols(num_frames) = conv_.get_output().leftCols(num_frames);
  if (has_batchnorm_) batchnorm_.process(output_.leftCols(num_frames));
  activation_->apply(output_.leftCols(num_frames));
}

ConvNet::ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
                 const activations::ActivationConfig& activation, const std::vector<float>& weights,
                 double expected_sample_rate, int groups)
    : Buffer(in_channels, out_channels,
             checked_receptive_field(in_channels, out_channels, channels, dilations, batchnorm, groups, weights),
             expected_sample_rate) {
  WeightCursor cursor(weights, "ConvNet");

  blocks_.resize(dilations.size());
  for (size_t i = 0; i < dilations.size(); ++i) {
    blocks_[i].set_weights(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation, groups,
                           cursor);
  }
  head_weight_.resize(out_channels, channels);
  head_bias_.resize(out_channels);
  for (int o = 0; o < out_channels; ++o)
    for (int ch = 0; ch < channels; ++ch) head_weight_(o, ch) = cursor.next();
  for (int o = 0; o < out_channels; ++o) head_bias_(o) = cursor.next();
  if (!cursor.at_end()) throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");

  std::int64_t samples = 1;
  for (int d : dilations) samples += d;
  prewarm_samples_ = static_cast<int>(samples);
}

void ConvNet::set_max_buffer_size(int size) {
  max_buffer_size_ = size;
  reserve_buffers(size);
  for (auto& block : blocks_) block.set_max_buffer_size(size);
  block_input_ = Eigen::MatrixXf::Zero(in_channels_, size);
  head_output_ = Eigen::MatrixXf::Zero(out_channels_, size);
}

void ConvNet::process(double** input, double** output, int num_frames) {
  update_buffers(input, num_frames);
  for (int i = 0; i < in_channels_; ++i) {
    const float* history = input_buffers_[static_cast<size_t>(i)].data() + input_buffer_offset_;
    for (int t = 0; t < num_frames; ++t) block_input_(i, t) = history[t];
  }
  // blocks_ cannot be empty here, because check_shape refuses an empty dilation list.
  blocks_[0].process(block_input_.leftCols(num_frames), num_frames);
  for (size_t b = 1; b < blocks_.size(); ++b) {
    blocks_[b].process(blocks_[b - 1].output().leftCols(num_frames), num_frames);
  }
  const Eigen::MatrixXf& last = blocks_.back().output();
  head_output_.leftCols(num_frames).noalias() = head_weight_ * last.leftCols(num_frames);
  head_output_.leftCols(num_frames).colwise() += head_bias_;
  for (int o = 0; o < out_channels_; ++o)
    for (int t = 0; t < num_frames; ++t) output[o][t] = static_cast<double>(head_output_(o, t));
  // The offset moves last because the reads above start at it; the next call continues from the
  // new position.
  input_buffer_offset_ += num_frames;
}

void ConvNet::prewarm_with_buffers(const double* seeds, double* captures) {
  if (max_buffer_size_ == 0) set_max_buffer_size(4096);
  Eigen::VectorXf x(in_channels_);
  for (int i = 0; i < in_channels_; ++i) x(i) = seeds ? static_cast<float>(seeds[i]) : 0.0f;
  // With a constant input, a block whose whole history holds that input yields its settled output
  // after one frame. That output is the constant input of the next block, so x changes length from
  // in_channels_ to the block's channel count, and no run of prewarm_samples_ frames is needed.
  for (auto& block : blocks_) {
    block.fill_history(x);
    block.process(x, 1);
    x = block.output().col(0);
  }
  if (captures) {
    const Eigen::VectorXf head = head_weight_ * x + head_bias_;
    for (int o = 0; o < out_channels_; ++o) captures[o] = static_cast<double>(head(o));
  }
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double sample_rate) {
  return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                   sample_rate, groups);
}

// The ranges of in_channels and out_channels are left to check_shape, which create reaches through
// the ConvNet constructor.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/) {
  if (!config.is_object()) throw std::runtime_error("ConvNet: config must be an object");
  auto out = std::make_unique<ConvNetConfig>();
  out->channels = to_int(required(config, "channels"), "\"channels\"");
  const nlohmann::json& dilations = required(config, "dilations");
  if (!dilations.is_array()) throw_json_type_error(dilations, "array");
  for (const auto& d : dilations) out->dilations.push_back(to_int(d, "a dilation"));
  out->batchnorm = required(config, "batchnorm").get<bool>();
  out->activation = activations::ActivationConfig::from_json(required(config, "activation"));
  out->groups = optional_int(config, "groups");
  out->in_channels = optional_int(config, "in_channels");
  out->out_channels = optional_int(config, "out_channels");
  if (out->channels < 1) throw std::runtime_error("ConvNet: \"channels\" must be at least 1");
  if (out->dilations.empty()) throw std::runtime_error("ConvNet: \"dilations\" must not be empty");
  for (int d : out->dilations)
    if (d < 0) throw std::runtime_error("ConvNet: dilations must not be negative");
  if (out->groups < 0) throw std::runtime_error("ConvNet: groups must not be negative");
  return out;
}

}  // namespace nam::convnet
