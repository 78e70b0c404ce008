/*
 * Applies each activation in place over flat runs of floats, and hands out the shared instances by
 * name. The base class reduces a matrix or view to a pointer and a count, then calls the virtual
 * array form, where each kind has its formula. ActivationPReLU also overrides the whole-matrix
 * form, because its slope depends on the row. The registry is built on first use, which a static
 * initialiser here forces at load, and lookups afterwards only read it.
 */
#include "engine/activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/activations_tanh.h"
#include "engine/cpu_features.h"
#include "engine/lstm_gates.h"

namespace nam::activations {

void Activation::apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), static_cast<std::int64_t>(matrix.size())); }

void Activation::apply(Eigen::Block<Eigen::MatrixXf> view) {
  const Eigen::Index rows = view.rows(), cols = view.cols();
  if (rows <= 0 || cols <= 0) return;
  // Without gaps between columns, or with a single column, one call covers the view. Otherwise a
  // 4x3 view into an 8-row matrix has stride 8 and takes three calls of 4 floats, at offsets 0, 8
  // and 16.
  if (view.outerStride() == rows || cols == 1) {
    apply(view.data(), static_cast<std::int64_t>(rows) * cols);
    return;
  }
  // A partial-row view: each column is contiguous, the gaps belong to other rows.
  for (Eigen::Index j = 0; j < cols; ++j) apply(view.data() + j * view.outerStride(), static_cast<std::int64_t>(rows));
}

void Activation::apply(Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns) {
  apply(columns.data(), static_cast<std::int64_t>(columns.rows()) * columns.cols());
}

// tanhf exactly, four lanes at a time where the target has a vector clone.
void ActivationTanh::apply(float* data, std::int64_t count) { tanh_exact(data, count); }

// Must keep the operations and fused steps of fast_tanh_fma_groups, so that an element's result
// does not depend on whether a group or the scalar tail handled it. The denominator is never below
// 2.4450665, so it cannot be zero. For x = 1 the quotient is about 6.6255 / 8.6966 = 0.7618,
// against a true tanh of 0.7616.
float ActivationFastTanh::value(float x) {
  const float a = std::fabs(x);
  const float x2 = x * x;
  const float p = std::fmaf(a, 0.82122666f, 0.89322984f);
  const float q = std::fmaf(a, 2.4555075f, 2.4555075f);
  const float numerator = x * std::fmaf(p, x2, q);
  const float r = std::fmaf(x * 0.8146427f, a, x);
  const float denominator = std::fmaf(x2 + 2.4450665f, std::fabs(r), 2.4450665f);
  return numerator / denominator;
}

#if defined(__x86_64__) && defined(TQ_FASTTANH_HAVE_FMA_FILE)
std::int64_t fast_tanh_fma_groups(float* data, std::int64_t count) noexcept;  // activations_fasttanh_avx2.cpp
namespace {
// Decided once while the library loads, before any audio thread can run.
const bool kFastTanhFma = cpu_has_avx2_fma();
}  // namespace
#endif

void ActivationFastTanh::apply(float* data, std::int64_t count) {
  std::int64_t i = 0;
#if defined(__x86_64__) && defined(TQ_FASTTANH_HAVE_FMA_FILE)
  // The groups return a multiple of eight: for a count of 19 they do 16, and the loop below
  // finishes elements 16 to 18.
  if (kFastTanhFma && count > 0) i = fast_tanh_fma_groups(data, count);
#endif
  for (; i < count; ++i) data[i] = value(data[i]);
}

void ActivationHardTanh::apply(float* data, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    float v = data[i];
    // NaN fails both comparisons and is stored back unchanged.
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    data[i] = v;
  }
}

void ActivationReLU::apply(float* data, std::int64_t count) {
  // NaN and -0 both become +0.
  for (std::int64_t i = 0; i < count; ++i) data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, std::int64_t count) {
  const float slope = negative_slope;
  for (std::int64_t i = 0; i < count; ++i) data[i] = data[i] > 0.0f ? data[i] : data[i] * slope;
}

// 1 / (expf(-x) + 1) exactly, in vector lanes where the target has the expf clone.
void ActivationSigmoid::apply(float* data, std::int64_t count) {
  constexpr std::int64_t kChunk = std::int64_t{1} << 30;  // within int, a multiple of every lane count
  while (count > 0) {
    // Taking the minimum in 64 bits first keeps the cast to int in range. A count of 2^30 + 5
    // takes two passes, and only the last can leave a partial vector group.
    const int n = static_cast<int>(std::min(count, kChunk));
    lstm::sigmoid_exact(data, n);
    data += n;
    count -= n;
  }
}

void ActivationSwish::apply(float* data, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    // For x = -100 the exponential overflows to infinity, so s is 0 and the result is -0.
    const float s = 1.0f / (std::exp(-data[i]) + 1.0f);
    data[i] = data[i] * s;
  }
}

void ActivationHardSwish::apply(float* data, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const float x = data[i];
    float t = x + 3.0f;
    if (t > 6.0f) t = 6.0f;
    // With t held to 0..6, x = -4 gives -0, x = 1 gives about 0.667 and x = 5 about 5.
    if (x + 3.0f < 0.0f) t = 0.0f;
    data[i] = (x * t) * 0.16666667f;
  }
}

void ActivationLeakyHardTanh::apply(float* data, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const float x = data[i];
    // Values within the bounds, and NaN, are not written at all. With bounds of -1 and 1 and
    // slopes of 0.01, 3 becomes 1.02 and -2 becomes -1.01, so the curve has no jump at either
    // bound.
    if (x < min_val)
      data[i] = std::fmaf(x - min_val, min_slope, min_val);
    else if (x > max_val)
      data[i] = std::fmaf(x - max_val, max_slope, max_val);
  }
}

void ActivationSoftsign::apply(float* data, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}

namespace {
// Both PReLU loops need at least one slope: the matrix form takes a remainder by the slope count,
// and the array form reads slope 0 first.
std::vector<float> non_empty(std::vector<float> slopes) {
  if (slopes.empty()) throw std::invalid_argument("ActivationPReLU: negative_slopes must not be empty");
  return slopes;
}
}  // namespace

ActivationPReLU::ActivationPReLU(std::vector<float> negative_slopes)
    : negative_slopes_(non_empty(std::move(negative_slopes))) {}

// The braces make a one-element list; parentheses would convert the slope to a vector size.
ActivationPReLU::ActivationPReLU(float negative_slope) : negative_slopes_{negative_slope} {}

void ActivationPReLU::apply(Eigen::MatrixXf& matrix) {
  const Eigen::Index rows = matrix.rows(), cols = matrix.cols();
  const Eigen::Index n = static_cast<Eigen::Index>(negative_slopes_.size());
  float* data = matrix.data();
  for (Eigen::Index j = 0; j < cols; ++j) {
    float* col = data + j * rows;
    // Rows beyond the slope list wrap around, so one slope serves every row.
    for (Eigen::Index r = 0; r < rows; ++r) {
      const float v = col[r];
      // With two slopes and five rows, the rows use slopes 0, 1, 0, 1, 0, starting afresh in every
      // column.
      col[r] = v > 0.0f ? v : v * negative_slopes_[static_cast<size_t>(r % n)];
    }
  }
}

void ActivationPReLU::apply(float* data, std::int64_t count) {
  const std::int64_t n = static_cast<std::int64_t>(negative_slopes_.size());
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const float v = data[i];
    data[i] = v > 0.0f ? v : negative_slopes_[static_cast<size_t>(k)] * v;
    // The index runs on across column boundaries, so contiguous columns get the same slopes as in
    // the matrix form only when the row count is a multiple of n, or the slopes are equal.
    if (++k == n) k = 0;
  }
}

namespace {

// The map's pointers do not own these instances, so they must be static. They are constructed
// before the registry that points at them, and therefore destroyed after it.
ActivationRegistry build_registry() {
  static ActivationTanh tanh_instance;
  static ActivationHardTanh hard_tanh_instance;
  static ActivationFastTanh fast_tanh_instance;
  static ActivationReLU relu_instance;
  static ActivationLeakyReLU leaky_relu_instance(0.01f);
  static ActivationSigmoid sigmoid_instance;
  static ActivationSwish swish_instance;
  static ActivationHardSwish hard_swish_instance;
  static ActivationLeakyHardTanh leaky_hard_tanh_instance(-1.0f, 1.0f, 0.01f, 0.01f);
  static ActivationPReLU prelu_instance(0.01f);
  static ActivationSoftsign softsign_instance;

  ActivationRegistry registry;
  registry.max_load_factor(1.0f);
  registry.emplace("Tanh", make_singleton_ptr(tanh_instance));
  registry.emplace("Hardtanh", make_singleton_ptr(hard_tanh_instance));
  registry.emplace("Fasttanh", make_singleton_ptr(fast_tanh_instance));
  registry.emplace("ReLU", make_singleton_ptr(relu_instance));
  registry.emplace("LeakyReLU", make_singleton_ptr(leaky_relu_instance));
  registry.emplace("Sigmoid", make_singleton_ptr(sigmoid_instance));
  registry.emplace("SiLU", make_singleton_ptr(swish_instance));
  registry.emplace("Hardswish", make_singleton_ptr(hard_swish_instance));
  registry.emplace("LeakyHardtanh", make_singleton_ptr(leaky_hard_tanh_instance));
  registry.emplace("PReLU", make_singleton_ptr(prelu_instance));
  registry.emplace("Softsign", make_singleton_ptr(softsign_instance));
  return registry;
}

// Fill the registry while the library loads, before any model is built.
[[maybe_unused]] const bool g_registry_ready = !activation_registry().empty();

}  // namespace

const ActivationRegistry& activation_registry() {
  // Initialisation of a local static runs once even if threads race, and lets initialisers in
  // other sources call this before g_registry_ready is set.
  static const ActivationRegistry registry = build_registry();
  return registry;
}

std::shared_ptr<Activation> find_activation(const std::string& name) {
  const auto& registry = activation_registry();
  const auto it = registry.find(name);
  // The match is case-sensitive: "tanh" yields an empty pointer, which callers must check.
  return it == registry.end() ? nullptr : it->second;
}

}  // namespace nam::activations
