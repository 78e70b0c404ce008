// tq-render: runs a model file over a WAV file offline, the way the plugin runs
// it, block by block.
//   tq-render MODEL_FILE INPUT.wav OUTPUT.wav [--block N] [--slimming R]
// The input's first channel feeds the model's first input; the model's first
// output is written as a 32-bit float WAV at the input's rate. On any error the
// engine's message goes to standard error, the exit status is non-zero and no
// output file is left behind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"
#include "engine/slimmable_model.h"
#include "engine/wav_reader.h"
#include "tools/wav_file.h"

namespace {

constexpr int kDefaultBlock = 64;
constexpr int kMaxBlock = 1 << 16;

int usage() {
  std::cerr << "usage: tq-render MODEL_FILE INPUT.wav OUTPUT.wav [--block N] [--slimming R]  (1 <= N <= " << kMaxBlock
            << ", default " << kDefaultBlock << "; 0 <= R <= 1 sizes a slimmable model)" << std::endl;
  return 2;
}

bool parse_block(const std::string& text, int& block) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > kMaxBlock) return false;
  block = static_cast<int>(value);
  return true;
}

bool parse_ratio(const std::string& text, double& ratio) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
  ratio = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) return usage();
  int block = kDefaultBlock;
  double slimming = -1.0;  // none given
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--block" && parse_block(argv[i + 1], block)) continue;
    if (option == "--slimming" && parse_ratio(argv[i + 1], slimming)) continue;
    return usage();
  }
  const std::string model_path = argv[1];
  const std::string input_path = argv[2];
  const std::string output_path = argv[3];

  tq::WavAudio rendered;
  try {
    std::unique_ptr<nam::DSP> model = nam::load_model_from_path(model_path);
    // As the plugin's loader does: choose the size, then Reset.
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get()); slimmable && slimming >= 0.0)
      slimmable->set_slimming(slimming);
    const nam::WavImpulseResponse input = nam::read_wav_impulse_response(input_path);
    const size_t frames = input.samples.size() / static_cast<size_t>(input.channels);

    model->Reset(input.sample_rate, block);
    std::vector<std::vector<double>> in(static_cast<size_t>(model->in_channels()),
                                        std::vector<double>(static_cast<size_t>(block), 0.0));
    std::vector<std::vector<double>> out(static_cast<size_t>(model->out_channels()),
                                         std::vector<double>(static_cast<size_t>(block), 0.0));
    std::vector<double*> in_ptrs, out_ptrs;
    for (auto& c : in) in_ptrs.push_back(c.data());
    for (auto& c : out) out_ptrs.push_back(c.data());

    rendered.sample_rate = input.sample_rate;
    rendered.channels.assign(1, std::vector<float>(frames, 0.0f));
    for (size_t start = 0; start < frames; start += static_cast<size_t>(block)) {
      const int n = static_cast<int>(std::min(frames - start, static_cast<size_t>(block)));
      for (int t = 0; t < n; ++t) in[0][static_cast<size_t>(t)] = input.samples[start + static_cast<size_t>(t)];
      model->process(in_ptrs.data(), out_ptrs.data(), n);
      for (int t = 0; t < n; ++t)
        rendered.channels[0][start + static_cast<size_t>(t)] = static_cast<float>(out[0][static_cast<size_t>(t)]);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }

  try {
    tq::write_wav_file(output_path, rendered);
  } catch (const std::exception& e) {
    std::remove(output_path.c_str());
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
