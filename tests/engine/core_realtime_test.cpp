// The audio-path operations of the engine core allocate nothing once prepared.
// In counting builds RealtimeScope counts heap operations; under
// RealtimeSanitizer any allocation or lock inside the scope aborts the test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/activations.h"
#include "engine/blending_activation.h"
#include "engine/buffer.h"
#include "engine/conv1d.h"
#include "engine/conv1x1.h"
#include "engine/dsp.h"
#include "engine/gating_activation.h"
#include "tests/support/realtime_scope.h"

namespace {

using namespace nam;
using namespace nam::activations;

// Repeatable values from -0.5 to 0.5 without a random generator; for example i = 3 gives 111 % 101
// = 10 and so -0.4.
std::vector<float> weights(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = 0.01f * static_cast<float>((i * 37) % 101) - 0.5f;
  return w;
}

void expect_no_heap(const tq::test::RealtimeScope& scope) {
  if (tq::test::counts_heap_operations()) {
    EXPECT_EQ(scope.heap_operations(), 0);
  }
}

// The smallest Buffer subclass that reads its history: it returns the input delayed by the
// receptive field.
class HistoryModel : public Buffer {
 public:
  HistoryModel() : Buffer(1, 1, 64, 48000.0) {}
  // Storage is reserved here, ahead of process, so that the audio path has no need to grow it.
  void set_max_buffer_size(int size) override {
    max_buffer_size_ = size;
    reserve_buffers(size);
  }
  void process(double** input, double** output, int num_frames) override {
    update_buffers(input, num_frames);
    for (int t = 0; t < num_frames; ++t) output[0][t] = input_buffers_[0][input_buffer_offset_ + t - receptive_field_];
    // The offset moves only after the loop, which indexes relative to the start of the current
    // block.
    input_buffer_offset_ += num_frames;
  }
};

TEST(CoreRealtime, LayersProcessWithoutAllocating) {
  constexpr int kMax = 700;  // above the product tile, to cover the tiled path
  struct ConvShape {
    int in, out, k, dilation, groups;
  };
  const ConvShape shapes[] = {{16, 16, 3, 1, 1},   {16, 16, 3, 512, 1}, {8, 12, 2, 7, 4},
                              {16, 16, 3, 64, 16}, {64, 64, 3, 8, 1},   {3, 1, 1, 1, 1}};
  std::vector<std::unique_ptr<Conv1D>> convs;
  std::vector<std::unique_ptr<Conv1x1>> pointwise;
  for (const auto& s : shapes) {
    // This is the ungrouped count, an upper bound for grouped shapes. For 8->12 with kernel 2 and
    // 4 groups it makes 204 values where 60 suffice, and the 1x1 layer reads just a prefix through
    // its own cursor.
    auto w = weights(static_cast<size_t>(s.in * s.out * s.k + s.out));
    WeightCursor c1(w), c2(w);
    convs.push_back(std::make_unique<Conv1D>(s.in, s.out, s.k, true, s.dilation, s.groups));
    convs.back()->set_weights(c1);
    convs.back()->set_max_buffer_size(kMax);
    pointwise.push_back(std::make_unique<Conv1x1>(s.in, s.out, true, s.groups));
    pointwise.back()->set_weights(c2);
    pointwise.back()->set_max_buffer_size(kMax);
  }
  const Eigen::MatrixXf input = Eigen::MatrixXf::Random(64, kMax);
  Eigen::MatrixXf wide = Eigen::MatrixXf::Random(64 + 5, kMax);

  std::vector<std::shared_ptr<Activation>> acts;
  for (const auto& entry : activation_registry()) acts.push_back(entry.second);
  acts.push_back(std::make_shared<ActivationPReLU>(std::vector<float>{0.1f, 0.2f, 0.3f}));
  GatingActivation gating(find_activation("Tanh"), find_activation("Sigmoid"), 8);
  BlendingActivation blending(find_activation("Fasttanh"), find_activation("Hardswish"), 8);
  Eigen::MatrixXf layer = Eigen::MatrixXf::Random(16, kMax);
  Eigen::MatrixXf column = Eigen::MatrixXf::Random(16, 1);

  DSP passthrough(1, 2, 48000.0);
  passthrough.set_max_buffer_size(kMax);
  HistoryModel history;
  history.set_max_buffer_size(kMax);
  std::vector<double> din(kMax, 0.25), dout0(kMax), dout1(kMax);
  double* in_ptr[1] = {din.data()};
  double* out_ptr[2] = {dout0.data(), dout1.data()};

  // Sizes rise and fall and return to the maximum, so a layer that shrank its storage for a short
  // block would be caught growing it again.
  const int blocks[] = {1, 7, kMax, 3, 300, kMax, 64, 1, kMax};
  // Everything above may allocate; from here on nothing may. New setup belongs before this line.
  tq::test::RealtimeScope scope;
  for (int n : blocks) {
    for (size_t i = 0; i < convs.size(); ++i) {
      const int in = convs[i]->get_in_channels();
      convs[i]->process(input.topRows(in).leftCols(n), n);
      // The view starts at row 2 of a 69-row matrix, which gives a stride larger than its row
      // count.
      pointwise[i]->process(wide.block(2, 0, in, n), n);
    }
    for (const auto& a : acts) {
      a->apply(column);
      a->apply(layer.leftCols(n));
      // Five of 16 rows make a non-contiguous view, while the pointer overload below needs
      // contiguous data and gets whole columns.
      a->apply(layer.topRows(5));
      a->apply(layer.data(), static_cast<std::int64_t>(n) * 16);
    }
    // The output is the top half of the input matrix, so both this call and the blending one run
    // in place: 16 rows in, 8 rows out.
    gating.apply(layer.leftCols(n), layer.topRows(8).leftCols(n));
    blending.apply(layer.leftCols(n), layer.topRows(8).leftCols(n));
    passthrough.process(in_ptr, out_ptr, n);
    history.process(in_ptr, out_ptr, n);
  }
  expect_no_heap(scope);
}

}  // namespace
