// A2 documents through the loader: the dispatch picks the fast model, its output
// matches PyTorch's, and it matches the general WaveNet built from the same
// weights (a document without "bottleneck" is refused by the matcher).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp.h"
#include "engine/nam_file.h"
#include "engine/wav_reader.h"
#include "tests/support/test_paths.h"
#include "tests/wavenet/a2_test_support.h"
#include "wavenet/a2_fast_model.h"
#include "wavenet/wavenet.h"

namespace {

bool is_fast(const nam::DSP& m, int ch) {
  if (ch == 8) return dynamic_cast<const nam::a2::A2FastModel<8>*>(&m) != nullptr;
  return dynamic_cast<const nam::a2::A2FastModel<3>*>(&m) != nullptr;
}

// Runs `in` through the model in random block lengths 1..longest.
std::vector<double> run_random_blocks(nam::DSP& m, const std::vector<double>& in, int longest, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(1, longest);
  std::vector<double> out(in.size(), 0.0);
  size_t off = 0;
  while (off < in.size()) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(len(rng)), in.size() - off));
    double* ip = const_cast<double*>(in.data() + off);
    double* op = out.data() + off;
    m.process(&ip, &op, n);
    off += static_cast<size_t>(n);
  }
  return out;
}

TEST(A2Reference, PyTorchFixturesThroughTheLoader) {
  const auto input = nam::read_wav_impulse_response(tq::test::data_path("a2/a2_input.wav"));
  const std::vector<double> in(input.samples.begin(), input.samples.end());
  for (int ch : {3, 8}) {
    const std::string stem = "a2/a2_ch" + std::to_string(ch);
    auto model = nam::load_model_from_path(tq::test::data_path(stem + ".nam"));
    ASSERT_TRUE(is_fast(*model, ch)) << ch;
    EXPECT_EQ(model->expected_sample_rate(), 48000.0);
    const auto expected = nam::read_wav_impulse_response(tq::test::data_path(stem + "_reference.wav"));
    ASSERT_EQ(expected.samples.size(), in.size());
    for (int block : {64, 256}) {
      model->Reset(48000.0, block);  // prewarms with silence, as the reference did
      const auto out = run_random_blocks(*model, in, block, static_cast<uint32_t>(ch * 1000 + block));
      for (size_t t = 0; t < in.size(); ++t) {
        const double r = expected.samples[t];
        ASSERT_NEAR(out[t], r, 2e-5 * (1.0 + std::fabs(r))) << ch << " frame " << t << " block " << block;
      }
    }
  }
}

TEST(A2Reference, MatchesTheGeneralWaveNet) {
  for (int ch : {3, 8}) {
    const auto weights = a2test::random_weights(ch, 40u + static_cast<uint32_t>(ch));
    nlohmann::json doc = a2test::document_json(ch, weights);
    nlohmann::json general_doc = doc;
    general_doc["config"]["layers"][0].erase("bottleneck");
    nam::ModelData data_fast, data_general;
    auto fast = nam::create_model_from_json(doc, data_fast);
    auto general = nam::create_model_from_json(general_doc, data_general);
    ASSERT_TRUE(is_fast(*fast, ch));
    ASSERT_NE(dynamic_cast<nam::wavenet::WaveNet*>(general.get()), nullptr) << ch;
    EXPECT_EQ(fast->prewarm_samples(), general->prewarm_samples());

    std::mt19937 rng(99);
    std::uniform_real_distribution<double> d(-0.8, 0.8);
    std::vector<double> in(7000);
    for (auto& s : in) s = d(rng);
    for (int block : {128, 17}) {
      fast->Reset(48000.0, block);
      general->Reset(48000.0, block);
      const auto a = run_random_blocks(*fast, in, block, 5u);
      const auto b = run_random_blocks(*general, in, block, 6u);
      double peak = 0.0;
      for (size_t t = 0; t < in.size(); ++t) {
        peak = std::max(peak, std::fabs(b[t]));
        ASSERT_NEAR(a[t], b[t], 2e-5 * (1.0 + std::fabs(b[t]))) << ch << " frame " << t << " block " << block;
      }
      EXPECT_GT(peak, 0.05);
    }
  }
}

// A FiLM object without "active" passes the A2 matcher (inactive) while the
// general parser reads it as active. A document written for the general model
// then carries the FiLM weights too: it must fail with a plain error.
TEST(A2Reference, FilmWithoutActiveFailsWithAClearError) {
  struct Case {
    int ch;
    const char* key;
  };
  for (const Case& c : {Case{8, "conv_pre_film"}, Case{3, "activation_post_film"}}) {
    // Scale and shift from the 1-channel condition: 2 x ch weights and biases a layer.
    const int film = 23 * 4 * c.ch;
    // Only the count matters to either model here.
    std::vector<float> weights = a2test::random_weights(c.ch, 70);
    weights.resize(weights.size() + static_cast<size_t>(film), 0.0f);
    nlohmann::json doc = a2test::document_json(c.ch, weights);
    doc["config"]["layers"][0][c.key] = nlohmann::json::object();
    nlohmann::json general_doc = doc;
    general_doc["config"]["layers"][0].erase("bottleneck");
    nam::ModelData data;
    auto general = nam::create_model_from_json(general_doc, data);
    ASSERT_NE(dynamic_cast<nam::wavenet::WaveNet*>(general.get()), nullptr) << c.key;
    try {
      nam::create_model_from_json(doc, data);
      ADD_FAILURE() << c.key << ": loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "A2FastModel: weight stream has " + std::to_string(film) + " trailing bytes")
          << c.key;
    }
  }
}

}  // namespace
