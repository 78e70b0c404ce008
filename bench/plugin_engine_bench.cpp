// The amp/cab engine's cost: one whole plugin block (the A2 8-channel model and a
// 4096-tap cabinet, effects off) and the engine's block alone, at host 48 kHz and
// at 44.1 kHz against the 48 kHz model, beside the model alone and the cabinet
// alone; the two resamplers of a
// 44.1 kHz host, and libsamplerate's SRC_SINC_FASTEST doing the same round trip.
//
// Instructions per host sample: fix the iteration count and collect only inside
// the measured calls,
//   TQ_BENCH_ITERATIONS=200 valgrind --tool=callgrind --collect-atstart=no
//     '--toggle-collect=*measured_*' bench_plugin_engine_bench --benchmark_filter=^plugin/44100/64$
// then divide the total by iterations x block.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugin/content_library.h"
#include "plugin/model_holder.h"
#include "plugin/parameter_table.h"
#include "plugin/sinc_resampler.h"
#include "plugin/vellox_tonequarry.h"

#if defined(TQ_HAVE_SAMPLERATE)
#include <samplerate.h>
#endif

namespace {

namespace fs = std::filesystem;

// The WAV sizes and the file's data both derive from this count, so changing it keeps the header
// consistent.
constexpr int kIrTaps = 4096;

// A plugin folder with the A2 8-channel model and a decaying-noise cabinet.
const std::string& bench_folder() {
  // The folder is built once, on the first call, and later calls return the same path. The process
  // id in the name keeps benchmark runs that overlap in time from writing into each other's files.
  static const std::string dir = [] {
    const std::string d = fs::temp_directory_path().string() + "/tq-engine-bench-" + std::to_string(getpid());
    fs::create_directories(d + "/Content/Models");
    fs::create_directories(d + "/Content/IRs");
    // Together with create_directories, which accepts folders that already exist, overwriting lets
    // the setup succeed when an earlier run with the same process id left its files behind. A
    // missing source model throws.
    fs::copy_file(std::string(TQ_SOURCE_DIR) + "/tests/data/a2/a2_ch8.nam", d + "/Content/Models/a2_ch8.nam",
                  fs::copy_options::overwrite_existing);
    // A fixed seed gives the same noise on every run with one standard library, so timings compare
    // the same cabinet.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> ir(kIrTaps);
    // The envelope falls by a factor e every 600 taps. At the last tap, 4095, it is about 0.001,
    // so the response has nearly died out before it is cut off.
    for (int i = 0; i < kIrTaps; ++i) ir[static_cast<size_t>(i)] = 0.3f * u(rng) * std::exp(-i / 600.0f);
    std::FILE* f = std::fopen((d + "/Content/IRs/cab.wav").c_str(), "wb");
    // These write the host's byte order, and RIFF fields are little-endian, so the generator needs
    // a little-endian machine.
    const auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    const auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after its own field: 4 bytes for WAVE, 24 for the format
    // chunk, 8 for the data header and 16384 of samples, 16420 in all.
    u32(36 + kIrTaps * 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    // Format 3 is IEEE float. The fields after it must agree with the samples written below: one
    // channel, 48000 frames per second, 192000 bytes per second, 4 bytes per frame, 32 bits per
    // sample.
    u16(3);
    u16(1);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(kIrTaps * 4);
    std::fwrite(ir.data(), 4, ir.size(), f);
    std::fclose(f);
    std::atexit([] { fs::remove_all(bench_folder()); });
    return d;
  }();
  return dir;
}

// The phase starts at zero on each call, and callers build one block before their loop, so a
// benchmark repeats the same block rather than a continuous tone.
std::vector<float> signal(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = 0.4f * std::sin(0.031f * static_cast<float>(i)) + 0.05f * std::sin(0.7f * i);
  return x;
}

// noinline and the measured_ prefix belong together: the callgrind pattern matches symbols by that
// prefix, so an inlined or renamed wrapper would drop out of the count.
__attribute__((noinline)) void measured_plugin(mpc::VelloxTonequarry& p, float** in, float** out, int32_t n) {
  p.audio_callback(in, out, n);
}

// The arguments 0, 1, 1 repeat those run_engine gives to prepare, so keep the two calls in step.
__attribute__((noinline)) void measured_engine(mpc::ContentLibrary& lib, float* x, int32_t n) {
  lib.process_block(x, n, 0, 1, 1, true, nullptr, nullptr);
}

__attribute__((noinline)) void measured_model(mpc::ModelHolder& h, int n) {
  h.model->process(h.input_ptrs.data(), h.output_ptrs.data(), n);
}

// The second stage takes the count the first one returned, not a fixed size. 64 frames at 44.1 kHz
// correspond to about 69.66 at 48 kHz, so no single whole number fits every block.
__attribute__((noinline)) int measured_resamplers(mpc::SincResampler& up, mpc::SincResampler& down, const float* x,
                                                  int n, float* mid, int k, float* y, int max_out) {
  const int m = up.process(x, n, mid, k);
  return down.process(mid, m, y, max_out);
}

void run_plugin(benchmark::State& state, double host, int32_t block) {
  mpc::VelloxTonequarry p(bench_folder());
  for (int32_t i = 0; i < p.num_params(); ++i) {
    const std::string& id = p.param_info(i).id;
    // The length test comes first because size() - 3 would wrap around for a shorter id.
    if (id.size() > 3 && id.compare(id.size() - 3, 3, "_on") == 0) p.set_plain(i, 0.0f);
  }
  p.set_plain(mpc::kParamEq, 0.0f);
  p.set_plain(mpc::kParamGate, -80.0f);
  p.set_plain(mpc::kParamModel, 0.0f);
  p.set_plain(mpc::kParamCab, 1.0f);
  // Rate, block size and the parameters above are set before resume, and the content check follows
  // it, so a failed load is reported instead of timing an empty plugin.
  p.sample_rate = host;
  p.block_size = block;
  p.resume();
  // SkipWithError does not leave the function, but the timing loop then runs no iterations.
  if (p.content().current_model_id() < 0 || p.content().current_ir_id() != 1)
    state.SkipWithError("content did not load");
  std::vector<float> x = signal(static_cast<size_t>(block)), r = x, ol(static_cast<size_t>(block)), orr = ol;
  float* ins[2] = {x.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
  for (auto _ : state) {
    measured_plugin(p, ins, outs, block);
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// The engine alone: amp, FIFO, DC blocker, cabinet (and the resamplers at 44.1 kHz).
void run_engine(benchmark::State& state, double host, int32_t block) {
  mpc::ContentLibrary lib(bench_folder());
  lib.prepare(block, 0, 1, 1, host);
  if (lib.current_model_id() < 0 || lib.current_ir_id() != 1) state.SkipWithError("content did not load");
  const std::vector<float> x = signal(static_cast<size_t>(block));
  std::vector<float> y(x.size());
  for (auto _ : state) {
    // The engine works on y in place, so each iteration restores the input first. The copy counts
    // towards wall time but lies outside measured_engine, so callgrind leaves it out.
    std::copy(x.begin(), x.end(), y.begin());
    measured_engine(lib, y.data(), block);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

void run_holder(benchmark::State& state, const std::string& path, mpc::HolderKind kind, int32_t block) {
  auto h = mpc::load_holder(path, block, 1, 0, 48000.0, kind);
  // Unlike the checks in run_plugin and run_engine, this one must return, because the lines below
  // dereference the holder.
  if (!h) {
    state.SkipWithError("load failed");
    return;
  }
  const std::vector<float> x = signal(static_cast<size_t>(block));
  for (int32_t i = 0; i < block; ++i) h->inputs[0][static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
  for (auto _ : state) {
    measured_model(*h, block);
    benchmark::DoNotOptimize(h->outputs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

void run_resamplers(benchmark::State& state, int32_t block) {
  // The expected output rounded up, plus 64 frames of headroom: 64 input frames give 70 + 64 =
  // 134, and 128 give 140 + 64 = 204. The down stage is prepared for k because its input can be
  // any count up to that.
  const int k = static_cast<int>(std::ceil(block * 48000.0 / 44100.0)) + 64;
  mpc::SincResampler up, down;
  up.prepare(block, 44100.0, 48000.0);
  down.prepare(k, 48000.0, 44100.0);
  const std::vector<float> x = signal(static_cast<size_t>(block));
  std::vector<float> mid(static_cast<size_t>(k)), y(static_cast<size_t>(block + 64));
  for (auto _ : state) {
    benchmark::DoNotOptimize(measured_resamplers(up, down, x.data(), block, mid.data(), k, y.data(), block + 64));
    benchmark::ClobberMemory();
  }
  // Items are host frames, not model frames, so results at both host rates read on the same scale.
  state.SetItemsProcessed(state.iterations() * block);
}

#if defined(TQ_HAVE_SAMPLERATE)
__attribute__((noinline)) long measured_libsamplerate(SRC_STATE* up, SRC_STATE* down, SRC_DATA& a, SRC_DATA& b) {
  src_process(up, &a);
  // The down converter's input length is known only after the up converter has run, so it is set
  // here for every block.
  b.input_frames = a.output_frames_gen;
  src_process(down, &b);
  return b.output_frames_gen;
}

void run_libsamplerate(benchmark::State& state, int32_t block) {
  int error = 0;
  SRC_STATE* up = src_new(SRC_SINC_FASTEST, 1, &error);
  SRC_STATE* down = src_new(SRC_SINC_FASTEST, 1, &error);
  const int k = static_cast<int>(std::ceil(block * 48000.0 / 44100.0)) + 64;
  const std::vector<float> x = signal(static_cast<size_t>(block));
  std::vector<float> mid(static_cast<size_t>(k)), y(static_cast<size_t>(block + 64));
  // Value initialisation leaves end_of_input at 0, so the converters treat successive blocks as
  // one continuing stream. The ratio is output rate over input rate, hence the inverse in b.
  SRC_DATA a{};
  a.data_in = x.data();
  a.input_frames = block;
  a.data_out = mid.data();
  a.output_frames = k;
  a.src_ratio = 48000.0 / 44100.0;
  SRC_DATA b{};
  b.data_in = mid.data();
  b.data_out = y.data();
  b.output_frames = block + 64;
  b.src_ratio = 44100.0 / 48000.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(measured_libsamplerate(up, down, a, b));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
  src_delete(up);
  src_delete(down);
}
#endif

// The initialiser runs before main, which is how the benchmarks exist by the time the library
// looks for them. The lambdas run later, so they capture block and host by value. They also call
// bench_folder only when run, so filtering a benchmark out avoids its setup.
const bool registered = [] {
  const char* fixed = std::getenv("TQ_BENCH_ITERATIONS");
  const auto add = [fixed](const std::string& name, auto fn) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
    if (fixed != nullptr) b->Iterations(std::atol(fixed));
  };
  for (int32_t block : {64, 128}) {
    const std::string n = std::to_string(block);
    for (double host : {48000.0, 44100.0}) {
      // The cast keeps the name short: to_string on the double would give 48000.000000.
      const std::string rate = std::to_string(static_cast<int>(host));
      add("plugin/" + rate + "/" + n, [=](benchmark::State& s) { run_plugin(s, host, block); });
      add("engine/" + rate + "/" + n, [=](benchmark::State& s) { run_engine(s, host, block); });
    }
    add("model_alone/" + n, [=](benchmark::State& s) {
      run_holder(s, bench_folder() + "/Content/Models/a2_ch8.nam", mpc::HolderKind::Amp, block);
    });
    add("ir_alone/" + n, [=](benchmark::State& s) {
      run_holder(s, bench_folder() + "/Content/IRs/cab.wav", mpc::HolderKind::Cabinet, block);
    });
    add("resamplers_44100/" + n, [=](benchmark::State& s) { run_resamplers(s, block); });
#if defined(TQ_HAVE_SAMPLERATE)
    add("libsamplerate_fastest_44100/" + n, [=](benchmark::State& s) { run_libsamplerate(s, block); });
#endif
  }
  return true;
}();

}  // namespace
