#pragma once
// One model document, read but not yet turned into a model.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam {

struct ModelData {
  std::string version;
  std::string architecture;
  nlohmann::json config;
  nlohmann::json metadata;  // null when the document has none
  std::vector<float> weights;
  double expected_sample_rate = -1.0;  // -1.0 when the document has no "sample_rate"
};

}  // namespace nam
