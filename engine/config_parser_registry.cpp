/*
 * Looks up parser functions by architecture name in one shared hash map. The free functions and
 * the ConfigParserRegistrar constructor all forward to the object behind instance(), so a
 * namespace-scope registrar fills the map during static initialisation. Nothing here locks, so
 * registration has to be over before several threads look names up.
 */
#include "engine/config_parser_registry.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace nam {

ConfigParserRegistry::ConfigParserRegistry() { parsers_.max_load_factor(1.0f); }

ConfigParserRegistry& ConfigParserRegistry::instance() {
  // Constructed on the first call, so a registrar finds it ready whatever the initialisation order
  // of the translation units.
  static ConfigParserRegistry registry;
  return registry;
}

void ConfigParserRegistry::register_parser(const std::string& name, ConfigParserFunction parser) {
  // emplace alone would silently keep the first parser and drop the second. Thrown from a
  // namespace-scope registrar, this exception cannot be caught and ends the program.
  if (parsers_.find(name) != parsers_.end()) {
    throw std::runtime_error("Config parser already registered for: " + name);
  }
  parsers_.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const nlohmann::json& config,
                                                         double sample_rate) const {
  const auto it = parsers_.find(name);
  if (it == parsers_.end()) {
    throw std::runtime_error("No config parser registered for architecture: " + name);
  }
  return it->second(config, sample_rate);
}

bool ConfigParserRegistry::has(const std::string& name) const { return parsers_.find(name) != parsers_.end(); }

std::vector<std::string> ConfigParserRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(parsers_.size());
  for (const auto& entry : parsers_) out.push_back(entry.first);
  // The hash map's iteration order is unspecified; sorting makes the list repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

void register_config_parser(const std::string& name, ConfigParserFunction parser) {
  ConfigParserRegistry::instance().register_parser(name, std::move(parser));
}

std::unique_ptr<ModelConfig> parse_model_config(const std::string& name, const nlohmann::json& config,
                                                double sample_rate) {
  return ConfigParserRegistry::instance().parse(name, config, sample_rate);
}

ConfigParserRegistrar::ConfigParserRegistrar(const std::string& name, ConfigParserFunction parser) {
  register_config_parser(name, std::move(parser));
}

}  // namespace nam
