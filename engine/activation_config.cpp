/*
 * Turns the activation entry of a model config into an Activation object in two steps. from_json
 * resolves the name through a constant table and stores only the parameters that belong to that
 * kind, and get then picks or builds the object. Kinds without parameters come from the registry
 * by name, while parameterised ones are constructed from the stored values. Optional fields left
 * empty mean that the config gave no value, and get supplies the default for them.
 */
#include "engine/activation_config.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/json_type_error.h"

namespace nam::activations {

namespace {

// Matching is exact and case-sensitive: Hardtanh is accepted but HardTanh is not. Only the leaky
// variant has two spellings, both giving the same type.
const std::unordered_map<std::string, ActivationType>& activation_type_names() {
  // Thread-safe one-time construction.
  static const std::unordered_map<std::string, ActivationType> names = {
      {"Tanh", ActivationType::Tanh},
      {"Hardtanh", ActivationType::HardTanh},
      {"Fasttanh", ActivationType::FastTanh},
      {"ReLU", ActivationType::ReLU},
      {"LeakyReLU", ActivationType::LeakyReLU},
      {"PReLU", ActivationType::PReLU},
      {"Sigmoid", ActivationType::Sigmoid},
      {"SiLU", ActivationType::SiLU},
      {"Hardswish", ActivationType::HardSwish},
      {"LeakyHardtanh", ActivationType::LeakyHardTanh},
      {"LeakyHardTanh", ActivationType::LeakyHardTanh},
      {"Softsign", ActivationType::Softsign},
  };
  return names;
}

ActivationType lookup_type(const std::string& name) {
  const auto& names = activation_type_names();
  const auto it = names.find(name);
  if (it == names.end()) throw std::runtime_error("Unknown activation type: " + name);
  return it->second;
}

// Elements go through json_number, as single values do in member_or, so lists and scalars follow
// the same conversion rules.
std::vector<float> numbers(const nlohmann::json& value) {
  if (!value.is_array()) return value.get<std::vector<float>>();  // the library's type error
  std::vector<float> out;
  out.reserve(value.size());
  for (const nlohmann::json& v : value) out.push_back(json_number<float>(v));
  return out;
}

// The fallback covers only an absent key. A key that is present, even with null, goes to
// json_number.
float member_or(const nlohmann::json& object, const char* key, float fallback) {
  const auto it = object.find(key);
  return it == object.end() ? fallback : json_number<float>(*it);
}

std::shared_ptr<Activation> registered(const char* name) { return find_activation(name); }

}  // namespace

ActivationConfig ActivationConfig::from_json(const nlohmann::json& value) {
  activation_type_names();
  ActivationConfig config;
  if (value.is_object()) {
    const auto type_it = value.find("type");
    if (type_it == value.end()) throw std::runtime_error("Invalid activation config: object has no \"type\" member");
    config.type = lookup_type(type_it->get<std::string>());
    // Parameters of other kinds are ignored, so a ReLU object with a negative_slope yields just
    // the type. The object form of LeakyReLU always stores a slope, 0.01 if none is given, whereas
    // the bare name leaves it empty.
    switch (config.type) {
      case ActivationType::LeakyReLU:
        config.negative_slope = member_or(value, "negative_slope", 0.01f);
        break;
      case ActivationType::LeakyHardTanh:
        config.min_val = member_or(value, "min_val", -1.0f);
        config.max_val = member_or(value, "max_val", 1.0f);
        config.min_slope = member_or(value, "min_slope", 0.01f);
        config.max_slope = member_or(value, "max_slope", 0.01f);
        break;
      case ActivationType::PReLU:
        // The single slope wins when both keys are present, so the list is then not even parsed.
        // With neither key both fields stay empty and get falls back to 0.01.
        if (value.contains("negative_slope")) {
          config.negative_slope = json_number<float>(value.at("negative_slope"));
        } else if (value.contains("negative_slopes")) {
          auto slopes = numbers(value.at("negative_slopes"));
          if (slopes.empty()) throw std::runtime_error("Invalid activation config: PReLU negative_slopes is empty");
          config.negative_slopes = std::move(slopes);
        }
        break;
      default:
        break;
    }
  } else if (value.is_string()) {
    config.type = lookup_type(value.get<std::string>());
  } else {
    throw std::runtime_error("Invalid activation config: expected string or object");
  }
  return config;
}

// A new ActivationType needs a case here as well as a name in the table; a value no case handles
// ends in the null return at the bottom.
std::shared_ptr<Activation> Activation::get(const ActivationConfig& config) {
  switch (config.type) {
    case ActivationType::Tanh:
      return registered("Tanh");
    case ActivationType::HardTanh:
      return registered("Hardtanh");
    case ActivationType::FastTanh:
      return registered("Fasttanh");
    case ActivationType::ReLU:
      return registered("ReLU");
    case ActivationType::Sigmoid:
      return registered("Sigmoid");
    case ActivationType::SiLU:
      return registered("SiLU");
    case ActivationType::HardSwish:
      return registered("Hardswish");
    case ActivationType::Softsign:
      return registered("Softsign");
    case ActivationType::LeakyReLU:
      // A stored slope builds a separate object, even when it equals the default; only an empty
      // one uses the registered instance.
      if (config.negative_slope) return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
      return registered("LeakyReLU");
    case ActivationType::PReLU:
      // The list is tested first, the reverse of the order in from_json. That matters only for a
      // config filled in by hand, since from_json sets at most one of the two.
      if (config.negative_slopes) return std::make_shared<ActivationPReLU>(*config.negative_slopes);
      if (config.negative_slope) return std::make_shared<ActivationPReLU>(*config.negative_slope);
      return std::make_shared<ActivationPReLU>(0.01f);
    case ActivationType::LeakyHardTanh:
      // The bare name reaches this point with all four fields empty. These defaults repeat the
      // ones in from_json and must change with them, or the name and an object holding only a type
      // would give different curves.
      return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                       config.min_slope.value_or(0.01f),
                                                       config.max_slope.value_or(0.01f));
  }
  return nullptr;
}

}  // namespace nam::activations
