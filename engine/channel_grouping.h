#pragma once

namespace nam {

// Checks a convolution's channel counts against its group count before any
// division by it: groups below 1, non-divisors and negative counts throw.
// `who` names the layer in the message. Thread: any.
void check_channel_grouping(const char* who, int in_channels, int out_channels, int groups);

}  // namespace nam
