// nam::Linear: config parsing, channel rules, the direct path, rate adaptation,
// size limits, exact prewarm, and the audio thread's freedom from allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/config_parser_registry.h"
#include "engine/linear.h"
#include "tests/engine/error_of.h"
#include "tests/engine/ir_reference.h"
#include "tests/support/realtime_scope.h"

namespace {

using nam::Linear;
using nam::linear::LinearConfig;
using nam::linear::LinearImplementation;
using nlohmann::json;
using tq::test::Signal;

// Parses through the registry, as a model file would, then hands back the concrete type so tests
// can read its fields. The rate of -1 stands for an unknown training rate.
std::unique_ptr<LinearConfig> parse(const json& config) {
  auto base = nam::parse_model_config("Linear", config, -1.0);
  auto* linear = dynamic_cast<LinearConfig*>(base.get());
  EXPECT_NE(linear, nullptr);
  // Ownership moves to the derived pointer built on the next line. Without the release, two owners
  // would delete the same object.
  base.release();
  return std::unique_ptr<LinearConfig>(linear);
}

using tq::test::error_of;

TEST(LinearConfig, ReadsKeysAndImplementationNames) {
  const auto c = parse({{"receptive_field", 12}, {"bias", true}, {"in_channels", 2}, {"out_channels", 2}});
  EXPECT_EQ(c->receptive_field, 12);
  EXPECT_TRUE(c->bias);
  EXPECT_EQ(c->in_channels, 2);
  EXPECT_EQ(c->out_channels, 2);
  EXPECT_EQ(c->implementation, LinearImplementation::automatic);
  // Counts convert as the JSON library converts them: floats truncate, true is 1.
  const auto lenient = parse({{"receptive_field", 4.9}, {"bias", false}, {"in_channels", true}, {"out_channels", 2.0}});
  EXPECT_EQ(lenient->receptive_field, 4);
  EXPECT_EQ(lenient->in_channels, 1);
  EXPECT_EQ(lenient->out_channels, 2);

  // Names match in any letter case, and the hyphen works like the underscore. "legacy" and "old"
  // are further names for the direct path.
  const std::vector<std::pair<std::string, LinearImplementation>> names = {
      {"auto", LinearImplementation::automatic},
      {"Direct", LinearImplementation::direct},
      {"legacy", LinearImplementation::direct},
      {"OLD", LinearImplementation::direct},
      {"fft", LinearImplementation::partitioned_fft},
      {"partitioned_fft", LinearImplementation::partitioned_fft},
      {"PARTITIONED-FFT", LinearImplementation::partitioned_fft}};
  for (const auto& [name, impl] : names)
    EXPECT_EQ(parse({{"receptive_field", 4}, {"bias", false}, {"implementation", name}})->implementation, impl) << name;
}

TEST(LinearConfig, RefusesBadValues) {
  struct Case {
    json config;
    std::string message;  // empty: only that it throws
  };
  // Range checks come in two strengths: 2^31 still fits a 64-bit integer and is reported as too
  // large, while 1e86 fits no integer type and is reported as out of range.
  const std::vector<Case> cases = {
      {{{"bias", false}}, "Linear: config is missing \"receptive_field\""},
      {{{"receptive_field", 4}}, "Linear: config is missing \"bias\""},
      {{{"receptive_field", 4}, {"bias", false}, {"implementation", "fast"}},
       "Unsupported Linear implementation: fast"},
      {{{"receptive_field", -1}, {"bias", false}}, "Linear: \"receptive_field\" must not be negative"},
      {{{"receptive_field", 2147483648LL}, {"bias", false}}, "Linear: \"receptive_field\" is too large"},
      // 2^32 + 2 would read as 2 through a 32-bit integer.
      {{{"receptive_field", 4}, {"bias", false}, {"in_channels", 4294967298LL}},
       "Linear: \"in_channels\" is out of range"},
      {{{"receptive_field", 1e86}, {"bias", false}}, "Linear: \"receptive_field\" is out of range"},
      {{{"receptive_field", 4}, {"bias", false}, {"out_channels", -1e19}}, "Linear: \"out_channels\" is out of range"},
      {{{"receptive_field", "4"}, {"bias", false}}, ""},  // the JSON library's type error
      {{{"receptive_field", 4}, {"bias", 1}}, ""},        // the JSON library's type error
  };
  for (const auto& c : cases) {
    const std::string got = error_of([&] { parse(c.config); });
    // Checked for each case, since those without a message would otherwise pass unnoticed. Their
    // wording belongs to the JSON library, so it isn't pinned here.
    EXPECT_NE(got, "no error") << c.config.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.config.dump();
    }
  }
}

TEST(LinearModel, RefusesLayoutsAndCountsThatDoNotFit) {
  // Takes the whole road from JSON to model, so a refusal may come from parsing or from
  // construction. error_of sees both the same way.
  auto create = [](const json& config, std::vector<float> weights) {
    return parse(config)->create(std::move(weights), -1.0);
  };
  EXPECT_EQ(error_of([&] {
              create({{"receptive_field", 2}, {"bias", false}, {"in_channels", 2}, {"out_channels", 3}}, {});
            }),
            "Linear requires equal channel counts or one input/output channel");
  // Three taps and one bias need four weights, and three are given.
  EXPECT_EQ(error_of([&] {
              create({{"receptive_field", 3}, {"bias", true}}, {1, 2, 3});
            }),
            "Linear parameter count does not match impulse responses and output biases");
  // 2 x (2^31 - 1) + 2 biases is 2^32: zero in 32-bit arithmetic.
  EXPECT_EQ(error_of([&] {
              create({{"receptive_field", 2147483647}, {"bias", true}, {"in_channels", 1}, {"out_channels", 2}}, {});
            }),
            "Linear parameter count does not match impulse responses and output biases");
  EXPECT_EQ(error_of([&] {
              create({{"receptive_field", 2}, {"bias", false}, {"out_channels", 0}}, {});
            }),
            "Channel counts must be positive");
  // No weights needed for an empty response: the count alone must not allocate.
  EXPECT_EQ(error_of([&] {
              create(
                  {{"receptive_field", 0}, {"bias", false}, {"in_channels", 2000000000}, {"out_channels", 2000000000}},
                  {});
            }),
            "Linear supports at most 64 input and output channels");
}

// A unit impulse on every input returns each output's responses plus its bias.
TEST(LinearModel, ImpulseThroughEveryLayoutGivesResponsesPlusBias) {
  // Weights run response by response, with the biases last. Equal channel counts share one
  // response and one bias, one input to two outputs has a response and a bias per output, and two
  // inputs to one output have a response per input and a single bias. In that last layout, output
  // sample 0 is 1 + 4 + 0.5 = 5.5.
  struct Case {
    int in, out;
    std::vector<float> weights;  // 3 taps per response, then biases
    std::vector<std::vector<double>> expected;
  };
  const std::vector<Case> cases = {
      {1, 1, {1, 2, 3, 0.5f}, {{1.5, 2.5, 3.5, 0.5}}},
      {2, 2, {1, 2, 3, 0.5f}, {{1.5, 2.5, 3.5, 0.5}, {1.5, 2.5, 3.5, 0.5}}},
      {1, 2, {1, 2, 3, 4, 5, 6, 0.5f, -1}, {{1.5, 2.5, 3.5, 0.5}, {3, 4, 5, -1}}},
      {2, 1, {1, 2, 3, 4, 5, 6, 0.5f}, {{5.5, 7.5, 9.5, 0.5}}},
  };
  for (const auto& c : cases) {
    for (auto impl : {LinearImplementation::direct, LinearImplementation::partitioned_fft}) {
      SCOPED_TRACE(std::to_string(c.in) + "/" + std::to_string(c.out) + " impl " + std::to_string(int(impl)));
      Linear model(c.in, c.out, 3, true, c.weights, impl, -1.0);
      model.Reset(48000.0, 4);
      // The fourth sample lies past the three taps, so the output there must be the bias alone. It
      // would show a response that runs one tap too long.
      std::vector<Signal> in(static_cast<size_t>(c.in), Signal{1, 0, 0, 0});
      const auto out = tq::test::run_in_blocks(model, in, 4);
      for (int o = 0; o < c.out; ++o)
        for (int t = 0; t < 4; ++t) EXPECT_NEAR(out[o][t], c.expected[o][t], 1e-6) << "output " << o << " t " << t;
    }
  }
}

// Automatic choice turns from direct to FFT between 1024 and 1025 taps. An explicit request
// overrides that length rule in both directions, except for an empty response.
TEST(LinearModel, ChoosesTheImplementation) {
  struct Case {
    int taps;
    LinearImplementation requested, effective;
  };
  const std::vector<Case> cases = {{1024, LinearImplementation::automatic, LinearImplementation::direct},
                                   {1025, LinearImplementation::automatic, LinearImplementation::partitioned_fft},
                                   {5000, LinearImplementation::direct, LinearImplementation::direct},
                                   {600, LinearImplementation::partitioned_fft, LinearImplementation::partitioned_fft},
                                   // an empty response has nothing to transform
                                   {0, LinearImplementation::partitioned_fft, LinearImplementation::direct}};
  for (const auto& c : cases) {
    Linear model(1, 1, c.taps, false, std::vector<float>(static_cast<size_t>(c.taps), 0.25f), c.requested, -1.0);
    model.Reset(48000.0, 64);
    EXPECT_EQ(model.effective_implementation(), c.effective) << c.taps;
    // The engine exists exactly when the FFT path is in effect, so a caller can test the pointer
    // instead of the enum.
    EXPECT_EQ(model.engine() != nullptr, c.effective == LinearImplementation::partitioned_fft) << c.taps;
  }
}

TEST(LinearModel, EmptyResponseWithFftRequestedOutputsTheBias) {
  auto config = parse({{"receptive_field", 0}, {"bias", true}, {"implementation", "fft"}});
  auto model = config->create({0.75f}, -1.0);
  model->Reset(48000.0, 16);
  // Forty frames in blocks of 16 end with a short block of 8, so the bias must also fill a block
  // below the maximum size. The input of 0.3 must leave no trace.
  const auto out = tq::test::run_in_blocks(*model, {Signal(40, 0.3)}, 16);
  for (double v : out[0]) EXPECT_EQ(v, 0.75);
}

// Doubling the rate doubles the taps, 1000 to 2000, which also carries the model over the 1024-tap
// limit into the FFT path. The choice of path is therefore made again at each successful Reset,
// from the resampled length.
TEST(LinearModel, ResetResamplesFromTheStoredResponses) {
  const std::vector<float> h = tq::test::decaying_noise(1000, 5);
  Linear model(1, 1, 1000, false, h, LinearImplementation::automatic, 48000.0);
  EXPECT_TRUE(model.adapts_to_sample_rate());
  model.Reset(96000.0, 64);
  const auto& up = model.active_responses()[0];
  ASSERT_EQ(up.size(), 2000u);
  EXPECT_EQ(model.receptive_field(), 2000);
  EXPECT_EQ(model.effective_implementation(), LinearImplementation::partitioned_fft);
  // Tap 2i at 96 kHz falls on the same instant as stored tap i, so no interpolation enters. The
  // factor 48000 / 96000 = 0.5 keeps the sum of the taps, and with it the gain, about the same.
  // Halving is exact in float, which allows a plain equality.
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(up[2 * i], 0.5f * h[i]) << i;
  model.Reset(48000.0, 64);
  // Exact equality holds because each Reset starts from the stored taps. Resampling the 96 kHz
  // version back down could leave rounding errors that build up over rate changes.
  EXPECT_EQ(model.active_responses()[0], h);
  EXPECT_EQ(model.effective_implementation(), LinearImplementation::direct);

  // With an unknown training rate there is no ratio to resample by, so the taps are used as they
  // are at any processing rate.
  Linear unknown(1, 1, 1000, false, h, LinearImplementation::automatic, -1.0);
  EXPECT_FALSE(unknown.adapts_to_sample_rate());
  unknown.Reset(96000.0, 64);
  EXPECT_EQ(unknown.active_responses()[0], h);
}

TEST(LinearModel, ResetRefusesBadArguments) {
  struct Case {
    double expected_rate, rate;
    int block;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {48000, 0, 64, "Linear processing sample rate must be finite and positive"},
      {48000, std::nan(""), 64, "Linear processing sample rate must be finite and positive"},
      {48000, inf, 64, "Linear processing sample rate must be finite and positive"},
      {0, 48000, 64, "Linear training sample rate must be finite and positive, or unknown (-1)"},
      {48000, 48000, -1, "Linear maximum buffer size must be non-negative"},
  };
  for (const auto& c : cases) {
    // The constructor accepts a training rate of 0, and the refusal comes at Reset.
    Linear model(1, 1, 4, false, {1, 0, 0, 0}, LinearImplementation::automatic, c.expected_rate);
    // The first call checks the exception type and the second its text. The repeat also shows that
    // a refused Reset doesn't turn into an accepted one.
    EXPECT_THROW(model.Reset(c.rate, c.block), std::invalid_argument);
    EXPECT_EQ(error_of([&] { model.Reset(c.rate, c.block); }), c.message);
  }
}

// Sizes that cannot be run are refused before anything large is allocated.
TEST(LinearModel, RefusesOversizedBuffersBeforeAllocating) {
  // 22000 taps claiming a 1 Hz rate would become about 10^9 taps at 48 kHz.
  Linear slow(1, 1, 22000, false, std::vector<float>(22000, 0.01f), LinearImplementation::automatic, 1.0);
  EXPECT_EQ(error_of([&] { slow.Reset(48000.0, 128); }), "Resampled Linear impulse response is too large");
  EXPECT_THROW(slow.Reset(48000.0, 128), std::length_error);

  // The limit counts every channel pair: 64 outputs of 4.8 million taps each.
  Linear wide(1, 64, 1, false, std::vector<float>(64, 0.5f), LinearImplementation::automatic, 0.01);
  // One tap at 0.01 Hz becomes 48000 / 0.01 = 4.8 million taps, and 64 of those make about 307
  // million. A limit applied to each response separately could let this through.
  EXPECT_EQ(error_of([&] { wide.Reset(48000.0, 128); }), "Resampled Linear impulse response is too large");
  // 64 pairs sharing one response of 2^17 + 1 taps: the FFT engine alone would
  // hold 64 frequency-domain delay lines of that length.
  EXPECT_EQ(error_of([&] {
              Linear(64, 64, (1 << 17) + 1, false, std::vector<float>((1 << 17) + 1, 0.f),
                     LinearImplementation::automatic, -1.0);
            }),
            "Linear impulse responses are too large");

  Linear model(1, 1, 8, false, std::vector<float>(8, 0.1f), LinearImplementation::automatic, -1.0);
  // 2^26 frames is about 67 million. Eight taps are tiny, so it is the block size alone that trips
  // the limit.
  EXPECT_EQ(error_of([&] { model.Reset(48000.0, 1 << 26); }), "Linear input buffer is too large");
  EXPECT_EQ(error_of([&] { model.set_max_buffer_size(1 << 26); }), "Linear input buffer is too large");
  // A negative size gets the same message as a huge one here, whereas Reset reports it separately
  // as a size that must be non-negative.
  EXPECT_EQ(error_of([&] { model.set_max_buffer_size(-1); }), "Linear input buffer is too large");

  // Histories are not sized from the response length at construction.
  Linear big(1, 1, 1 << 20, false, std::vector<float>(1 << 20, 0.f), LinearImplementation::direct, -1.0);
  EXPECT_EQ(big.input_buffers()[0].size(), 0u);
  big.Reset(48000.0, 16);
  // After Reset the history holds the response length plus 32 blocks: 1048576 + 32 * 16 = 1049088
  // samples.
  EXPECT_EQ(big.input_buffers()[0].size(), static_cast<size_t>((1 << 20) + 32 * 16));
}

// A Reset that fails keeps responses, histories and engine running as before.
TEST(LinearModel, FailedResetLeavesThePreviousStateWorking) {
  // The change from 1 Hz to 2 Hz doubles the taps to 600 and 6000, so one round runs the direct
  // path and the other the FFT path.
  for (int taps : {300, 3000}) {
    SCOPED_TRACE(taps);
    const std::vector<float> h = tq::test::decaying_noise(static_cast<size_t>(taps), 9);
    Linear model(1, 1, taps, false, h, LinearImplementation::automatic, 1.0);
    // The twin gets the same calls except the failing ones, so any difference between the outputs
    // comes from a failed call.
    Linear twin(1, 1, taps, false, h, LinearImplementation::automatic, 1.0);
    for (Linear* m : {&model, &twin}) {
      m->set_prewarm_on_reset(false);
      m->Reset(2.0, 64);
    }
    const Signal x = tq::test::burst_and_impulses(6000, 800, 20, 3);
    // The cut falls in the middle of the signal, so the histories still hold input when the
    // failing calls arrive. A state that was cleared or half replaced would change the start of
    // the tail.
    const Signal head(x.begin(), x.begin() + 3000), tail(x.begin() + 3000, x.end());
    const auto a1 = tq::test::run_in_blocks(model, {head}, 64);
    const auto b1 = tq::test::run_in_blocks(twin, {head}, 64);
    EXPECT_THROW(model.Reset(0.0, 64), std::invalid_argument);
    EXPECT_THROW(model.Reset(48000.0, -5), std::invalid_argument);
    // Even 300 taps would grow to 14.4 million here. This failure comes after the arguments have
    // passed their checks, so it tests a later stage than the two refusals above.
    EXPECT_THROW(model.Reset(48000.0, 64), std::length_error);  // 1 Hz -> 48 kHz
    EXPECT_THROW(model.set_max_buffer_size(1 << 26), std::length_error);
    const auto a2 = tq::test::run_in_blocks(model, {tail}, 64);
    const auto b2 = tq::test::run_in_blocks(twin, {tail}, 64);
    EXPECT_EQ(a1[0], b1[0]);
    // Exact equality is fair because both models do the same float operations in the same order.
    EXPECT_EQ(a2[0], b2[0]);
    EXPECT_EQ(model.receptive_field(), 2 * taps);
    // The rate reported is that of the last Reset that succeeded, not one of the refused ones.
    EXPECT_EQ(model.external_sample_rate(), 2.0);
  }
}

// After a prewarm on constant seeds, constant input gives bias + DC gain x seed
// from the first sample on, and the captures hold that value.
TEST(LinearModel, PrewarmIsExactForConstantInput) {
  struct Case {
    int in, out, taps;
    LinearImplementation impl;
  };
  const std::vector<Case> cases = {{1, 1, 700, LinearImplementation::direct},
                                   {1, 1, 3000, LinearImplementation::partitioned_fft},
                                   {1, 2, 48001, LinearImplementation::partitioned_fft},
                                   {2, 1, 2049, LinearImplementation::partitioned_fft},
                                   {2, 2, 5000, LinearImplementation::partitioned_fft}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.taps) + " " + std::to_string(c.in) + "/" + std::to_string(c.out));
    // Mirrors the weight layout: one shared response for equal channel counts, otherwise one per
    // channel pair.
    const int responses = c.in == c.out ? 1 : std::max(c.in, c.out);
    const int biases = (c.in == c.out || c.out == 1) ? 1 : c.out;
    std::vector<float> weights;
    for (int r = 0; r < responses; ++r) {
      const auto h = tq::test::decaying_noise(static_cast<size_t>(c.taps), 20u + static_cast<uint32_t>(r));
      weights.insert(weights.end(), h.begin(), h.end());
    }
    for (int b = 0; b < biases; ++b) weights.push_back(0.125f * static_cast<float>(b + 1));
    Linear model(c.in, c.out, c.taps, true, weights, c.impl, -1.0);
    // Reset must not prewarm by itself here, so the state under test comes from the explicit call
    // with the chosen seeds.
    model.set_prewarm_on_reset(false);
    model.Reset(48000.0, 256);
    const std::vector<double> seeds = {0.5, -0.25};
    std::vector<double> captures(static_cast<size_t>(c.out), 0.0);
    model.prewarm_with_buffers(seeds.data(), captures.data());
    std::vector<Signal> in;
    // The signal outlasts the response by 20000 samples. The output thus passes from prewarmed
    // history to history made wholly of real input, and must not move at the crossover.
    for (int ch = 0; ch < c.in; ++ch) in.push_back(Signal(static_cast<size_t>(c.taps) + 20000, seeds[ch]));
    const auto out = tq::test::run_in_blocks(model, in, 256);
    for (int o = 0; o < c.out; ++o) {
      double expected = model.bias()[o];
      // Walks the channel pairs and adds those that end in output o. For two inputs and one
      // output, both pairs land in output 0: bias + gain0 * 0.5 + gain1 * -0.25. For one input,
      // each output has its own gain but reads seed 0.
      for (int i = 0; i < std::max(c.in, c.out); ++i)
        if ((c.out == 1 ? 0 : i) == o) expected += model.dc_gains()[responses == 1 ? 0 : i] * seeds[c.in == 1 ? 0 : i];
      EXPECT_NEAR(captures[o], expected, 1e-12);
      // Captures are held to 1e-12, while processed samples get a tolerance suited to float
      // arithmetic. The added 1 keeps it from vanishing when the expected value is near zero.
      const double tol = 2e-6 * (1.0 + std::abs(expected));
      double worst = 0.0;
      for (double v : out[o]) worst = std::max(worst, std::abs(v - expected));
      EXPECT_LE(worst, tol) << "output " << o;
    }
  }
}

// The audio thread neither allocates nor frees, also in the blocks where the
// largest level's transforms run and when a block straddles a history rewind.
TEST(LinearModel, ProcessDoesNotAllocate) {
  struct Case {
    int taps, in, out, block;
  };
  // The 1000-tap case takes the direct path and the other two the FFT path. Blocks of 1000 also
  // cover a size that isn't a power of two.
  const std::vector<Case> cases = {{1000, 1, 1, 128}, {48001, 1, 2, 64}, {9000, 2, 2, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taps);
    const int responses = c.in == c.out ? 1 : std::max(c.in, c.out);
    Linear model(c.in, c.out, c.taps, false, std::vector<float>(static_cast<size_t>(responses * c.taps), 0.001f),
                 LinearImplementation::automatic, -1.0);
    model.Reset(48000.0, c.block);
    // Long enough for every level, the 8192-sample one at offset 16384
    // included, to complete blocks and finish their products several times.
    const size_t frames = static_cast<size_t>(c.taps) + 3 * 16384 + 40 * static_cast<size_t>(c.block);
    std::vector<Signal> in(static_cast<size_t>(c.in), tq::test::burst_and_impulses(frames, 2000, 50, 1));
    std::vector<Signal> out(static_cast<size_t>(c.out), Signal(frames));
    std::vector<double*> ip(in.size()), op(out.size());
    // Opened after the signals and pointer arrays exist, so the test's own allocations stay out of
    // the count. The loop below just moves pointers.
    tq::test::RealtimeScope scope;
    // Runs whole blocks and drops a remainder: 55272 frames in blocks of 128 give 431 calls.
    for (size_t t = 0; t + static_cast<size_t>(c.block) <= frames; t += static_cast<size_t>(c.block)) {
      for (size_t ch = 0; ch < in.size(); ++ch) ip[ch] = in[ch].data() + t;
      for (size_t ch = 0; ch < out.size(); ++ch) op[ch] = out[ch].data() + t;
      model.process(ip.data(), op.data(), c.block);
    }
    // Where heap operations can't be counted, the loop still runs the model but the zero would
    // prove nothing, so it isn't checked.
    if (tq::test::counts_heap_operations()) {
      EXPECT_EQ(scope.heap_operations(), 0);
    }
  }
}

}  // namespace
