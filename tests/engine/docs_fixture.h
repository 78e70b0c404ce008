#pragma once
// Helpers shared by the model-document tests: files on disk and block-wise
// rendering the way tq-render and the plugin drive a model.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"

namespace docs_test {

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::vector<float> read_mono(const std::string& relative) {
  return nam::read_wav_impulse_response(tq::test::data_path(relative)).samples;
}

// Runs the first input channel through the model in blocks of `block` frames
// and returns the first output channel. Other inputs are silent.
inline std::vector<float> render(nam::DSP& model, const std::vector<float>& input, int block) {
  std::vector<std::vector<double>> in(model.in_channels(), std::vector<double>(block, 0.0));
  std::vector<std::vector<double>> out(model.out_channels(), std::vector<double>(block, 0.0));
  std::vector<double*> ip, op;
  for (auto& c : in) ip.push_back(c.data());
  for (auto& c : out) op.push_back(c.data());
  std::vector<float> result;
  for (size_t start = 0; start < input.size(); start += block) {
    const int n = static_cast<int>(std::min<size_t>(block, input.size() - start));
    for (int t = 0; t < n; ++t) in[0][t] = input[start + t];
    model.process(ip.data(), op.data(), n);
    for (int t = 0; t < n; ++t) result.push_back(static_cast<float>(out[0][t]));
  }
  return result;
}

// Largest difference relative to the reference's peak.
inline double relative_error(const std::vector<float>& got, const std::vector<float>& want) {
  double peak = 0.0, worst = 0.0;
  for (float w : want) peak = std::max(peak, std::fabs(double(w)));
  if (got.size() != want.size()) return INFINITY;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
  return worst / peak;
}

}  // namespace docs_test
