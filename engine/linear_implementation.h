#pragma once

namespace nam::linear {

// How a Linear model convolves. The effective choice is never `automatic`.
enum class LinearImplementation : int { automatic = 0, direct = 1, partitioned_fft = 2 };

}  // namespace nam::linear
