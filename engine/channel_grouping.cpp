/*
 * Rejects unusable channel and group combinations by throwing at the first failed test, with the
 * group count tested first because both remainders divide by it.
 */
#include "engine/channel_grouping.h"

#include <stdexcept>
#include <string>

namespace nam {

void check_channel_grouping(const char* who, int in_channels, int out_channels, int groups) {
  // Zero or negative groups must never reach a division.
  if (groups < 1 || in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  // Needs its own test because negative multiples pass the remainder checks: -4 % 2 is 0. Zero
  // channels are accepted.
  if (in_channels < 0 || out_channels < 0)
    throw std::runtime_error(std::string(who) + ": channel counts must not be negative (got " +
                             std::to_string(in_channels) + " and " + std::to_string(out_channels) + ")");
}

}  // namespace nam
