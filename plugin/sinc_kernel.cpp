/*
 * Tabulates a windowed-sinc low-pass filter, one row of taps per fractional offset.
 */
#include "plugin/sinc_kernel.h"

#include <algorithm>
#include <cmath>

namespace mpc {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double u) TQ_NONBLOCKING {
  const double x = kPi * u;
  return std::fabs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
}

// 4-term Blackman-Harris window over |v| < 1.
double blackman_harris(double v) TQ_NONBLOCKING {
  if (!(std::fabs(v) < 1.0)) return 0.0;
  return 0.35875 + 0.48829 * std::cos(kPi * v) + 0.14128 * std::cos(2.0 * kPi * v) + 0.01168 * std::cos(3.0 * kPi * v);
}

}  // namespace

void SincKernel::build(double in, double out) TQ_NONBLOCKING {
  // The cutoff follows the lower rate: 48000 to 44100 gives 0.91875 * 0.94, about 0.864, while
  // upsampling gives 0.94.
  const double fc = std::min(out / in, 1.0) * 0.94;
  // The extra last row lets a reader blend rows j and j + 1 even at j = 127.
  for (int j = 0; j <= kPhases; ++j) {
    double row[kTaps];
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) {
      const double t = k - 15 - static_cast<double>(j) / kPhases;
      row[k] = fc * sinc(fc * t) * blackman_harris(t / 16.0);
      sum += row[k];
    }
    for (int k = 0; k < kTaps; ++k) rows[j][k] = static_cast<float>(row[k] / sum);
  }
  rate_in = in;
  rate_out = out;
}

}  // namespace mpc
