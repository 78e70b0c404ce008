/*
 * Turns a model file or an in-memory JSON document into a DSP object by way of one ModelData
 * record. JSON is parsed under a depth limit, checked for its required keys and copied into the
 * record; a WAV impulse response fills the same record directly. create_model then picks a config
 * parser by architecture and hands it the weights, which empties them from the record, so the
 * loading functions build from a copy and leave the caller's record whole. A per-thread counter
 * limits how deeply create_model_from_json may re-enter itself.
 */
#include "engine/nam_file.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/config_parser_registry.h"
#include "engine/dsp.h"
#include "engine/json_type_error.h"
#include "engine/model_config.h"
#include "engine/version.h"
#include "engine/wav_reader.h"

namespace nam {

namespace {

using nlohmann::json;

// Builds the DOM like `stream >> value` does, but stops at kMaxDocumentDepth
// nested objects and arrays: the DOM's copy constructor recurses per level.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  // The true makes the base throw on malformed JSON, which parse_nam_document catches.
  explicit DepthLimitedSax(json& result) : Base(result, true) {}

  // When enter refuses, the base never sees the container and the false return stops the parse, so
  // no DOM level past the limit is built.
  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  // The root counts as level 1: with a limit of 256, the 256th open container is accepted and the
  // 257th refused. Siblings don't add up, because the end handlers lower depth_ again.
  bool enter() {
    if (++depth_ > kMaxDocumentDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  int depth_ = 0;
  // Stopping by a false return raises no exception, so this flag is how the caller learns why the
  // parse ended early.
  bool too_deep_ = false;
};

// Measures nesting without recursion, for documents that did not come through
// the depth-limited parser.
bool nested_deeper_than(const json& root, int limit) {
  if (!root.is_structured()) return false;
  struct Frame {
    json::const_iterator it;
    json::const_iterator end;
  };
  // One frame per container still open, so the stack's size is the current depth, counted from 1
  // at the root as in DepthLimitedSax.
  std::vector<Frame> stack;
  stack.push_back({root.cbegin(), root.cend()});
  while (!stack.empty()) {
    if (static_cast<int>(stack.size()) > limit) return true;
    Frame& top = stack.back();
    if (top.it == top.end) {
      stack.pop_back();
      continue;
    }
    const json& child = *top.it;
    // Step before the push: push_back may reallocate the stack and leave top dangling. child stays
    // valid, as it refers into the document.
    ++top.it;
    if (child.is_structured()) stack.push_back({child.cbegin(), child.cend()});
  }
  return false;
}

// Number of create_model_from_json calls active on this thread, one inside the other.
thread_local int model_nesting = 0;

struct NestingGuard {
  NestingGuard() {
    // Throwing before the increment keeps the count balanced, since the destructor doesn't run for
    // a guard whose constructor threw.
    if (model_nesting >= kMaxDocumentDepth) {
      throw std::runtime_error("create_model_from_json: model documents nested more than " +
                               std::to_string(kMaxDocumentDepth) + " levels deep");
    }
    ++model_nesting;
  }
  ~NestingGuard() { --model_nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// The returned reference points into document and lives no longer than it does.
const json& require_key(const json& document, const char* key) {
  if (!document.is_object()) throw std::runtime_error("Invalid model document: root JSON value must be an object.");
  const auto it = document.find(key);
  if (it == document.end()) {
    throw std::runtime_error(std::string("Invalid model document: missing required key \"") + key + "\".");
  }
  return *it;
}

std::vector<float> read_weights(const json& weights) {
  if (!weights.is_array()) throw_json_type_error(weights, "array");
  std::vector<float> out;
  out.reserve(weights.size());
  for (const json& w : weights) {
    // A boolean would otherwise become 0 or 1 without complaint.
    if (!w.is_number()) throw_json_type_error(w, "number");
    out.push_back(w.get<float>());
  }
  return out;
}

struct Metadata {
  bool has_loudness = false;
  double loudness = 0.0;
  bool has_input_level = false;
  double input_level = 0.0;
  bool has_output_level = false;
  double output_level = 0.0;
};

// An absent or null entry leaves present and value as they were, so the caller's defaults stand.
void read_optional(const json& metadata, const char* key, bool& present, double& value) {
  const auto it = metadata.find(key);
  if (it == metadata.end() || it->is_null()) return;
  value = json_number<double>(*it);
  present = true;
}

std::unique_ptr<DSP> create_with_option(ModelData& record, PrewarmOption prewarm) {
  if (!prewarm.has_value()) return create_model(record);
  // Read before the scope below replaces the default. With a default of true and an option of
  // false, models are built under false and the finished one is then set to true.
  const bool saved = default_prewarm_on_reset();
  ScopedDefaultPrewarmOnReset scope(*prewarm);
  std::unique_ptr<DSP> model = create_model(record);
  if (model) model->set_prewarm_on_reset(saved);
  return model;
}

bool has_wav_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // tolower is undefined for negative values other than EOF, which a plain char can hold for
  // non-ASCII bytes, hence the cast.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".wav";
}

}  // namespace

nlohmann::json parse_nam_document(std::istream& in, const std::string& path_text) {
  json document;
  DepthLimitedSax sax(document);
  try {
    // Not strict: text after the value is left unread.
    json::sax_parse(in, &sax, json::input_format_t::json, false, false);
  } catch (const json::parse_error& e) {
    throw NamFileValidationError("Could not parse .nam file [" + path_text + "]: " + e.what());
  }
  if (sax.too_deep()) {
    throw NamFileValidationError("Could not parse .nam file [" + path_text + "]: JSON nested more than " +
                                 std::to_string(kMaxDocumentDepth) + " levels deep");
  }
  if (!document.is_object()) {
    throw NamFileValidationError("Invalid .nam file [" + path_text + "]: root JSON value must be an object.");
  }
  // Only presence is checked here; the types of the values are checked when read_model_data reads
  // them.
  for (const char* key : {"version", "architecture", "config", "weights"}) {
    if (!document.contains(key)) {
      throw NamFileValidationError("Invalid .nam file [" + path_text + "]: missing required key \"" + key + "\".");
    }
  }
  return document;
}

nlohmann::json load_nam_file_json(const std::filesystem::path& path) {
  const std::string p = path.string();
  // With an error code, the filesystem queries return false on failure instead of throwing, so the
  // failure ends in one of the validation errors below.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw NamFileValidationError("Could not validate .nam file [" + p + "]: file does not exist.");
  }
  std::ifstream file;
  // A directory opens like a file on Linux and only fails on the first read.
  if (!std::filesystem::is_directory(path, ec)) file.open(path);
  if (!file.is_open()) {
    throw NamFileValidationError("Could not validate .nam file [" + p + "]: file could not be read.");
  }
  try {
    return parse_nam_document(file, p);
  } catch (const std::ios_base::failure&) {
    throw NamFileValidationError("Could not validate .nam file [" + p + "]: file could not be read.");
  }
}

void read_model_data(const nlohmann::json& document, ModelData& out) {
  const std::string version = require_key(document, "version").get<std::string>();
  check_model_version(version);
  // A deep copy, which recurses per nesting level; the document's depth must have been bounded
  // before this point.
  json config = require_key(document, "config");
  const auto weights_it = document.find("weights");
  if (weights_it == document.end()) throw std::runtime_error("Corrupted model file is missing weights.");
  std::vector<float> weights = read_weights(*weights_it);
  // Version, config and weights have all been read by now, so a failure in any of them leaves out
  // untouched. A failure further down leaves it partly filled.
  out.version = version;
  out.architecture = require_key(document, "architecture").get<std::string>();
  out.config = std::move(config);
  const auto metadata_it = document.find("metadata");
  out.metadata = metadata_it == document.end() ? json() : *metadata_it;
  out.weights = std::move(weights);
  const auto rate_it = document.find("sample_rate");
  out.expected_sample_rate = rate_it == document.end() ? -1.0 : json_number<double>(*rate_it);
}

std::unique_ptr<DSP> create_model(ModelData& data) {
  check_model_version(data.version);
  const double rate = data.expected_sample_rate;
  Metadata meta;
  // Levels are read before the model is built, so a bad value fails before the weights are moved.
  // Null metadata skips them all.
  if (data.metadata.is_object()) {
    read_optional(data.metadata, "loudness", meta.has_loudness, meta.loudness);
    read_optional(data.metadata, "input_level_dbu", meta.has_input_level, meta.input_level);
    read_optional(data.metadata, "output_level_dbu", meta.has_output_level, meta.output_level);
  }
  std::unique_ptr<ModelConfig> config = parse_model_config(data.architecture, data.config, rate);
  // From here data.weights is spent, so the same record can't build a second model.
  std::unique_ptr<DSP> model = config->create(std::move(data.weights), rate);
  if (!model) throw std::runtime_error("create_model: the " + data.architecture + " config created no model");
  if (meta.has_loudness) model->set_loudness(meta.loudness);
  if (meta.has_input_level) model->set_input_level(meta.input_level);
  if (meta.has_output_level) model->set_output_level(meta.output_level);
  return model;
}

void read_wav_model_data(const std::filesystem::path& path, ModelData& out) {
  WavImpulseResponse ir = read_wav_impulse_response(path);
  // Taken before the samples are moved out below. 4096 samples in 2 channels give 2048 frames,
  // which becomes the receptive field.
  const std::uint64_t frames = ir.samples.size() / static_cast<std::uint64_t>(ir.channels);
  out.version = current_version;
  out.architecture = "Linear";
  out.config = json::object();
  out.config["receptive_field"] = frames;
  out.config["bias"] = false;
  out.config["in_channels"] = 1;
  out.config["out_channels"] = ir.channels;
  out.metadata = nullptr;
  out.weights = std::move(ir.samples);
  out.expected_sample_rate = ir.sample_rate;
}

std::unique_ptr<DSP> load_model_file(const std::filesystem::path& path, ModelData& out, PrewarmOption prewarm) {
  if (has_wav_extension(path)) {
    // The ".wav" road: the impulse response becomes an in-memory "Linear"
    // document, which the "Linear" parser turns into the model.
    read_wav_model_data(path, out);
  } else {
    read_model_data(load_nam_file_json(path), out);
  }
  // create_model consumes the weights of the record it gets, so it works on a copy and out keeps
  // them. The weights exist twice for a while.
  ModelData working = out;
  return create_with_option(working, prewarm);
}

std::unique_ptr<DSP> load_model_from_path(const std::filesystem::path& path, PrewarmOption prewarm) {
  ModelData scratch;
  return load_model_file(path, scratch, prewarm);
}

std::unique_ptr<DSP> create_model_from_json(const nlohmann::json& document, ModelData& out, PrewarmOption prewarm) {
  // Must precede read_model_data, whose copy of the config recurses. Only the outermost call walks
  // the document; nested calls rely on that walk and on the guard's count.
  if (model_nesting == 0 && nested_deeper_than(document, kMaxDocumentDepth)) {
    throw std::runtime_error("create_model_from_json: JSON nested more than " + std::to_string(kMaxDocumentDepth) +
                             " levels deep");
  }
  // Held until the model is finished, so calls made for embedded documents during creation see the
  // raised count.
  NestingGuard guard;
  read_model_data(document, out);
  ModelData working = out;
  return create_with_option(working, prewarm);
}

}  // namespace nam
