// Time to load a model document of about 15,000 weights from disk (target:
// under 10 ms), and the share of it spent parsing the JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/dsp.h"
#include "engine/nam_file.h"

namespace {

// A ConvNet of 28 channels and ten blocks: 14,477 weights, written with full
// float precision as a trainer would.
const std::string& document_path() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "tq_loader_bench.nam").string();
    const int channels = 28;
    const int blocks = 10;
    const long count = (channels * 2 + channels) + (blocks - 1) * (channels * channels * 2 + channels) + channels + 1;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    std::ofstream out(p);
    out << R"({"version":"0.5.4","architecture":"ConvNet","sample_rate":48000,)"
        << R"("metadata":{"loudness":-18.2,"name":"bench"},"config":{"channels":)" << channels
        << R"(,"dilations":[1,2,4,8,16,32,64,128,256,512],"batchnorm":false,"activation":"Tanh"},"weights":[)";
    char buf[32];
    for (long i = 0; i < count; ++i) {
      std::snprintf(buf, sizeof buf, "%s%.9g", i ? "," : "", dist(rng));
      out << buf;
    }
    out << "]}";
    return p;
  }();
  return path;
}

void BM_LoadModelFromPath(benchmark::State& state) {
  const std::string& path = document_path();
  for (auto _ : state) {
    auto model = nam::load_model_from_path(path, false);
    benchmark::DoNotOptimize(model.get());
  }
}
BENCHMARK(BM_LoadModelFromPath)->Unit(benchmark::kMillisecond);

void BM_ParseDocumentOnly(benchmark::State& state) {
  const std::string& path = document_path();
  for (auto _ : state) {
    auto document = nam::load_nam_file_json(path);
    benchmark::DoNotOptimize(document.size());
  }
}
BENCHMARK(BM_ParseDocumentOnly)->Unit(benchmark::kMillisecond);

// Loading plus the first Reset the plugin runs (sizing and the exact prewarm).
void BM_LoadAndReset(benchmark::State& state) {
  const std::string& path = document_path();
  for (auto _ : state) {
    auto model = nam::load_model_from_path(path, false);
    model->Reset(48000.0, 512);
    benchmark::DoNotOptimize(model.get());
  }
}
BENCHMARK(BM_LoadAndReset)->Unit(benchmark::kMillisecond);

}  // namespace
