#pragma once
// Helpers of the amp/cab engine tests: small model documents written to scratch
// folders, plugin folders laid out for the content library, sine fits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_paths.h"
#include "tools/wav_file.h"

namespace tq::test {

struct LinearDoc {
  explicit LinearDoc(std::vector<double> t = {1.0}, std::optional<double> rate = std::nullopt,
                     std::optional<double> loud = std::nullopt)
      : taps(std::move(t)), sample_rate(rate), loudness(loud) {}
  std::vector<double> taps;  // the impulse response, h[0] first
  std::optional<double> sample_rate;
  std::optional<double> loudness;
  int in_channels = 1;
  int out_channels = 1;
};

// A "Linear" document: the same taps for every channel pair the layout needs.
inline nlohmann::json linear_document(const LinearDoc& d) {
  const int responses = d.in_channels == d.out_channels ? 1 : std::max(d.in_channels, d.out_channels);
  nlohmann::json weights = nlohmann::json::array();
  for (int r = 0; r < responses; ++r) {
    for (double t : d.taps) weights.push_back(t);
  }
  nlohmann::json doc = {{"version", "0.5.4"},
                        {"architecture", "Linear"},
                        {"config",
                         {{"receptive_field", d.taps.size()},
                          {"bias", false},
                          {"in_channels", d.in_channels},
                          {"out_channels", d.out_channels}}},
                        {"weights", weights}};
  if (d.sample_rate) doc["sample_rate"] = *d.sample_rate;
  if (d.loudness) doc["metadata"] = {{"loudness", *d.loudness}};
  return doc;
}

inline void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline void write_linear(const std::string& path, const LinearDoc& d) { write_text(path, linear_document(d).dump()); }

// Where the content library of plugin folder `folder` looks first.
inline std::string models_dir(const std::string& folder) { return folder + "/Content/Models"; }
inline std::string irs_dir(const std::string& folder) { return folder + "/Content/IRs"; }

// Least-squares fit a*sin + b*cos of the sine of `cycles_per_sample` to x[from, to).
struct SineFit {
  double a = 0.0;  // sine coefficient
  double b = 0.0;  // cosine coefficient
};

inline SineFit fit_sine(const std::vector<float>& x, size_t from, size_t to, double cycles_per_sample) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < to; ++i) {
    const double s = std::sin(2.0 * M_PI * cycles_per_sample * static_cast<double>(i));
    const double c = std::cos(2.0 * M_PI * cycles_per_sample * static_cast<double>(i));
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  return {(xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det};
}

// Amplitude of the sine of `cycles_per_sample` in x[from, to), by least squares.
inline double sine_amplitude(const std::vector<float>& x, size_t from, size_t to, double cycles_per_sample) {
  const SineFit f = fit_sine(x, from, to, cycles_per_sample);
  return std::sqrt(f.a * f.a + f.b * f.b);
}

// RMS of what is left of x[from, to) after removing its best sine of that frequency.
inline double sine_residual(const std::vector<float>& x, size_t from, size_t to, double cycles_per_sample) {
  const SineFit f = fit_sine(x, from, to, cycles_per_sample);
  double r = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double e = x[i] - f.a * std::sin(2.0 * M_PI * cycles_per_sample * static_cast<double>(i)) -
                     f.b * std::cos(2.0 * M_PI * cycles_per_sample * static_cast<double>(i));
    r += e * e;
  }
  return std::sqrt(r / static_cast<double>(to - from));
}

// A mono 32-bit float WAV file.
inline void write_wav(const std::string& path, const std::vector<float>& taps, uint32_t rate) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  tq::WavAudio audio;
  audio.sample_rate = rate;
  audio.channels = {taps};
  ASSERT_NO_THROW(tq::write_wav_file(path, audio)) << path;
}

// Lines of numbers from a committed text fixture under tests/data.
inline std::vector<std::vector<double>> read_table(const std::string& relative) {
  std::ifstream in(data_path(relative));
  if (!in) ADD_FAILURE() << "cannot read " << relative;
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream fields(line);
    double v;
    while (fields >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace tq::test
