#pragma once
// WeightCursor: the one bounded reader of a model's flat weight list. Every layer
// and model reads its weights through it, in the order its own set_weights fixes;
// a list that runs out throws instead of reading past its end.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam {

// Used by one thread at a time, the one building the model (loader).
class WeightCursor {
 public:
  // The list must outlive the cursor. `owner` prefixes error messages
  // (e.g. "WaveNet"). Thread: loader (any thread building a model).
  explicit WeightCursor(const std::vector<float>& weights, std::string owner = "weights")
      : data_(weights.data()), size_(static_cast<std::int64_t>(weights.size())), owner_(std::move(owner)) {}
  WeightCursor(const float* data, std::int64_t count, std::string owner = "weights")
      : data_(data), size_(count < 0 ? 0 : count), owner_(std::move(owner)) {}

  // Next weight; throws std::runtime_error when the list is exhausted.
  float next() {
    if (pos_ >= size_) throw_short(1);
    return data_[pos_++];
  }

  // Copies the next `count` weights to dst (throws, copying nothing, when fewer remain).
  void read(float* dst, std::int64_t count) {
    require(count);
    for (std::int64_t i = 0; i < count; ++i) dst[i] = data_[pos_ + i];
    pos_ += count;
  }

  // Throws when fewer than `count` weights remain; moves nothing.
  void require(std::int64_t count) const {
    if (count < 0 || count > size_ - pos_) throw_short(count);
  }

  // Throws when weights are left unread (for models where a surplus is an error).
  void expect_end() const {
    if (pos_ != size_)
      throw std::runtime_error(owner_ + ": weight list has " + std::to_string(size_ - pos_) + " unused weights (read " +
                               std::to_string(pos_) + " of " + std::to_string(size_) + ")");
  }

  std::int64_t position() const { return pos_; }
  std::int64_t size() const { return size_; }
  std::int64_t remaining() const { return size_ - pos_; }
  bool at_end() const { return pos_ >= size_; }
  const std::string& owner() const { return owner_; }

 private:
  [[noreturn]] void throw_short(std::int64_t wanted) const {
    throw std::runtime_error(owner_ + ": weight list too short: needed " + std::to_string(wanted) +
                             " more at position " + std::to_string(pos_) + " but the list holds " +
                             std::to_string(size_) + " weights");
  }

  const float* data_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
  std::string owner_;
};

}  // namespace nam
