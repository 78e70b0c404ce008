#pragma once
// Element-wise activations, applied in place to 32-bit floats. Instances are
// immutable: one shared instance per kind is registered by name at start-up, and
// any number of models and threads may apply the same instance at once.
#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/realtime.h"

namespace nam::activations {

struct ActivationConfig;

class Activation {
 public:
  virtual ~Activation() = default;
  // Whole matrix (column-major, one column per frame). Thread: any.
  virtual void apply(Eigen::MatrixXf& matrix) TQ_NONBLOCKING;
  // A view of a matrix. Whole-column views are treated as one array; a view with
  // a column stride above its row count is applied column by column, so rows
  // outside the view are never touched. Thread: any.
  virtual void apply(Eigen::Block<Eigen::MatrixXf> view) TQ_NONBLOCKING;
  // A block of whole columns (leftCols / middleCols). Thread: any.
  virtual void apply(Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns) TQ_NONBLOCKING;
  // `count` floats from `data`; a count of 0 or less does nothing. Thread: any.
  virtual void apply(float* data, std::int64_t count) TQ_NONBLOCKING = 0;

  // The instance for a parsed config: the shared registered instance for the kinds
  // without parameters, a new one for the parameterised kinds; empty for an
  // unknown type. Defined with ActivationConfig. Thread: loader.
  static std::shared_ptr<Activation> get(const ActivationConfig& config);
};

class ActivationTanh : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

// Rational tanh approximation: one division, no transcendental call.
class ActivationFastTanh : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
  static float value(float x) TQ_NONBLOCKING;
};

class ActivationHardTanh : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

class ActivationReLU : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

class ActivationLeakyReLU : public Activation {
 public:
  explicit ActivationLeakyReLU(float negative_slope) : negative_slope(negative_slope) {}
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
  const float negative_slope;
};

class ActivationSigmoid : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

// x times its sigmoid ("SiLU").
class ActivationSwish : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

class ActivationHardSwish : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

class ActivationLeakyHardTanh : public Activation {
 public:
  ActivationLeakyHardTanh(float min_val, float max_val, float min_slope, float max_slope)
      : min_val(min_val), max_val(max_val), min_slope(min_slope), max_slope(max_slope) {}
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
  const float min_val;
  const float max_val;
  const float min_slope;
  const float max_slope;
};

class ActivationSoftsign : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
};

// Per-channel leaky slope. With n slopes, the whole-matrix form gives row r the
// slope r mod n (so a single slope serves every row); the array forms give element
// i the slope i mod n.
class ActivationPReLU : public Activation {
 public:
  // Throws std::invalid_argument for an empty slope list. Thread: loader.
  explicit ActivationPReLU(std::vector<float> negative_slopes);
  explicit ActivationPReLU(float negative_slope);
  using Activation::apply;
  void apply(Eigen::MatrixXf& matrix) TQ_NONBLOCKING override;
  void apply(float* data, std::int64_t count) TQ_NONBLOCKING override;
  const std::vector<float>& negative_slopes() const { return negative_slopes_; }  // any thread

 private:
  const std::vector<float> negative_slopes_;
};

// A shared pointer to a static instance; releasing it never destroys the instance.
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& instance) {
  return std::shared_ptr<Activation>(static_cast<Activation*>(&instance), [](Activation*) {});
}

using ActivationRegistry = std::unordered_map<std::string, std::shared_ptr<Activation>>;

// The eleven shared instances by exact name ("Tanh", "Hardtanh", "Fasttanh",
// "ReLU", "LeakyReLU", "Sigmoid", "SiLU", "Hardswish", "LeakyHardtanh", "PReLU",
// "Softsign"). Filled once, never changed. Thread: any.
const ActivationRegistry& activation_registry();

// The registered instance of that exact name, or empty. Thread: any.
std::shared_ptr<Activation> find_activation(const std::string& name);

}  // namespace nam::activations
