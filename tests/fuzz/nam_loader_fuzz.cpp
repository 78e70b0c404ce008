// Bytes of a model document -> parsed, created, reset and briefly processed
// model, as the plugin's loader and audio thread would drive it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<nam::DSP> model;
  try {
    nam::ModelData record;
    nam::read_model_data(nam::parse_nam_document(in, "fuzz.nam"), record);
    model = nam::create_model(record);
  } catch (const std::exception&) {
    return 0;
  }
  constexpr int kBlock = 64;
  try {
    // The prewarm length follows the document's sample rate; run it only when
    // it is short so that one input stays fast.
    model->set_prewarm_on_reset(false);
    model->Reset(48000.0, kBlock);
    if (model->prewarm_samples() <= 4 * kBlock) model->prewarm();
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<std::vector<double>> in_buf(model->in_channels(), std::vector<double>(kBlock));
  std::vector<std::vector<double>> out_buf(model->out_channels(), std::vector<double>(kBlock));
  std::vector<double*> ip, op;
  for (auto& c : in_buf) ip.push_back(c.data());
  for (auto& c : out_buf) op.push_back(c.data());
  for (int block = 0; block < 3; ++block) {
    for (auto& c : in_buf)
      for (int t = 0; t < kBlock; ++t) c[t] = ((t * 37 + block * 11) % 64) / 64.0 - 0.5;
    model->process(ip.data(), op.data(), block == 1 ? kBlock / 2 + 1 : kBlock);
  }
  return 0;
}
