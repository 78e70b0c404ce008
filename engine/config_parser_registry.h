#pragma once
// The process-wide map from an architecture name ("WaveNet", "LSTM", ...) to the
// function that parses that architecture's "config" into a ModelConfig.
//
// The built-in architectures register in wavenet/builtin_parsers.cpp, the
// library's one static registration unit, so that the order is fixed; the build
// links that unit whole, so every registration is kept in a static link.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model_config.h"

namespace nam {

using ConfigParserFunction =
    std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sample_rate)>;

class ConfigParserRegistry {
 public:
  // The one registry; built on first use. Any thread.
  static ConfigParserRegistry& instance();

  // Throws std::runtime_error "Config parser already registered for: " + name.
  // Static initialisation only.
  void register_parser(const std::string& name, ConfigParserFunction parser);

  // Finds the parser for name and runs it. Throws std::runtime_error
  // "No config parser registered for architecture: " + name. Any thread.
  std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config, double sample_rate) const;

  // Whether name is registered; the registered names, sorted. Any thread.
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  ConfigParserRegistry();
  std::unordered_map<std::string, ConfigParserFunction> parsers_;
};

// ConfigParserRegistry::instance().register_parser(name, parser).
void register_config_parser(const std::string& name, ConfigParserFunction parser);

// ConfigParserRegistry::instance().parse(name, config, sample_rate).
std::unique_ptr<ModelConfig> parse_model_config(const std::string& name, const nlohmann::json& config,
                                                double sample_rate);

// Registers one architecture when constructed; defined at namespace scope in
// wavenet/builtin_parsers.cpp.
struct ConfigParserRegistrar {
  ConfigParserRegistrar(const std::string& name, ConfigParserFunction parser);
};

}  // namespace nam
