/*
 * Loads convolution test cases from JSON into structs that own their weights and matrices. Tests
 * call load_conv_cases, which goes through load_core_fixture to find and parse the file; a missing
 * file or key throws.
 */
#pragma once
// Reads the PyTorch reference cases written by tools/gen_core_fixtures.py.
#include <Eigen/Dense>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace tq::test {

inline nlohmann::json load_core_fixture(const std::string& file) {
  const std::string path = data_path("core/" + file);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return nlohmann::json::parse(in);
}

struct ConvCase {
  std::string name;
  int in_channels, out_channels, kernel_size, dilation, groups;
  bool bias;
  int frames;
  std::vector<float> weights;
  Eigen::MatrixXf input;   // in_channels x frames
  Eigen::MatrixXf output;  // out_channels x frames
};

inline std::vector<ConvCase> load_conv_cases(const std::string& file) {
  std::vector<ConvCase> cases;
  // The document needs a name: a range-for over at() on a temporary would iterate a destroyed
  // object before C++23.
  const nlohmann::json doc = load_core_fixture(file);
  for (const auto& c : doc.at("cases")) {
    ConvCase k;
    k.name = c.at("name").get<std::string>();
    k.in_channels = c.at("in_channels");
    k.out_channels = c.at("out_channels");
    k.kernel_size = c.at("kernel_size");
    k.dilation = c.at("dilation");
    k.groups = c.at("groups");
    k.bias = c.at("bias");
    k.frames = c.at("frames");
    k.weights = c.at("weights").get<std::vector<float>>();
    const auto in = c.at("input").get<std::vector<float>>();
    const auto out = c.at("output").get<std::vector<float>>();
    // Eigen maps the flat list column by column, so with 2 channels element 5 is channel 1 of
    // frame 2. Assignment copies the data before the local vector dies.
    k.input = Eigen::Map<const Eigen::MatrixXf>(in.data(), k.in_channels, k.frames);
    k.output = Eigen::Map<const Eigen::MatrixXf>(out.data(), k.out_channels, k.frames);
    cases.push_back(std::move(k));
  }
  // Without this, a test looping over no cases would pass.
  if (cases.empty()) throw std::runtime_error("no cases in fixture " + file);
  return cases;
}

}  // namespace tq::test
