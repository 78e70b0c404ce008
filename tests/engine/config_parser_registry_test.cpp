/*
 * Checks the process-wide table that maps an architecture name to the parser of its config. One
 * case compares the built-in names with a fixed list; the others look up, register twice and
 * register a probe, comparing error texts through error_of. Entries persist between the cases, so
 * the name list has to allow for what another case adds.
 */
#include "engine/config_parser_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "engine/dsp.h"
#include "engine/lstm.h"
#include "tests/engine/error_of.h"

namespace {

using tq::test::error_of;

// This program never names anything in the registration unit, so the entries
// only exist if the registry pulls that unit out of the static library.
TEST(ConfigParserRegistry, HoldsTheBuiltInArchitecturesOnly) {
  const std::set<std::string> all = {"SlimmableContainer", "ConvNet", "Linear", "LSTM", "Sequential", "WaveNet"};
  std::vector<std::string> names = nam::ConfigParserRegistry::instance().names();
  // Makes the result independent of test order: the probe is in the table only if its own case has
  // already run.
  names.erase(std::remove(names.begin(), names.end(), "TestRateProbe"), names.end());  // registered below
  for (const auto& name : names) EXPECT_TRUE(all.count(name)) << name;
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), all);
}

TEST(ConfigParserRegistry, NamesAreExact) {
  const nlohmann::json config = {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 1}};
  for (const char* name : {"wavenet", "Container", "lstm", "LSTM ", ""}) {
    EXPECT_EQ(error_of([&] { nam::parse_model_config(name, config, 48000.0); }),
              std::string("No config parser registered for architecture: ") + name);
  }
  // The same config parses under the exact name, so the failures above come from the names alone,
  // including the one with a trailing space.
  EXPECT_NE(nam::parse_model_config("LSTM", config, 48000.0), nullptr);
}

TEST(ConfigParserRegistry, DuplicateRegistrationKeepsTheFirst) {
  int calls = 0;
  EXPECT_EQ(error_of([&] {
              nam::register_config_parser("LSTM", [&](const nlohmann::json&, double) {
                ++calls;
                return std::unique_ptr<nam::ModelConfig>();
              });
            }),
            "Config parser already registered for: LSTM");
  const nlohmann::json config = {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 1}};
  EXPECT_NE(nam::parse_model_config("LSTM", config, -1.0), nullptr);
  // Parsing still succeeds and the second callback never ran, so the refused registration did not
  // replace the entry.
  EXPECT_EQ(calls, 0);
}

TEST(ConfigParserRegistry, PassesTheSampleRateAndParserErrorsThrough) {
  double seen = 0.0;
  nam::register_config_parser("TestRateProbe",
                              [&](const nlohmann::json& c, double rate) -> std::unique_ptr<nam::ModelConfig> {
                                // Stored before the throw, so the rate can be checked although the
                                // call fails.
                                seen = rate;
                                throw std::runtime_error("probe: " + c.dump());
                              });
  EXPECT_EQ(error_of([] { nam::parse_model_config("TestRateProbe", {{"a", 1}}, -1.0); }), "probe: {\"a\":1}");
  EXPECT_EQ(seen, -1.0);
}

}  // namespace
