#pragma once
#include <vector>

namespace nam {

// A model that can run at several sizes. The ratio goes from 0 (smallest, cheapest)
// to 1 (full size). Implementers derive from nam::DSP first and from this second.
class SlimmableModel {
 public:
  virtual ~SlimmableModel() = default;

  // Chooses the model size for the ratio. Control thread (the loader); never the
  // audio thread. Ratios below 0 choose the smallest size, above 1 the full size.
  virtual void set_slimming(double ratio) = 0;

  // The ratios, ascending, at which the choice made by set_slimming changes.
  // Any thread.
  virtual std::vector<double> breakpoints() const = 0;
};

}  // namespace nam
