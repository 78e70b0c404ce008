#pragma once
// Loading model files: ".nam" JSON documents and ".wav" impulse responses
// (which become in-memory "Linear" documents).
//
// Every entry point runs on a loader thread (any thread but the audio thread)
// and reports failure by throwing: nam::NamFileValidationError for the file
// checks, std::runtime_error for bad versions, unknown architectures and
// missing weights, the JSON library's exceptions for wrong value types, and
// whatever a parser or model constructor throws.
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/model_data.h"
#include "engine/nam_file_validation_error.h"

namespace nam {

class DSP;

// Documents nested deeper than this (objects and arrays) are refused while they
// are parsed, and model documents embedded in each other deeper than this are
// refused while they are created: copying or building them recurses.
constexpr int kMaxDocumentDepth = 256;

// The prewarm option: absent leaves the thread's default_prewarm_on_reset alone;
// a value v makes every model built during one creation start with
// prewarm_on_reset = v, and the finished model gets the thread's previous
// default back. The plugin passes false.
using PrewarmOption = std::optional<bool>;

// Loads a model from a file and drops the intermediate record.
std::unique_ptr<DSP> load_model_from_path(const std::filesystem::path& path, PrewarmOption prewarm = std::nullopt);

// Fills out from the file (".wav" in any letter case: an impulse response;
// anything else: a ".nam" document) and creates the model from a copy of it.
std::unique_ptr<DSP> load_model_file(const std::filesystem::path& path, ModelData& out,
                                     PrewarmOption prewarm = std::nullopt);

// The same for a document already in memory. Composite models call it for each
// embedded document with the option absent.
std::unique_ptr<DSP> create_model_from_json(const nlohmann::json& document, ModelData& out,
                                            PrewarmOption prewarm = std::nullopt);

// The validated document of a ".nam" file.
nlohmann::json load_nam_file_json(const std::filesystem::path& path);

// Parses one depth-limited JSON value from the start of in (text after it is not
// read) and checks it as a ".nam" document; path_text names it in messages.
nlohmann::json parse_nam_document(std::istream& in, const std::string& path_text);

// Fills out from a document; checks the version first.
void read_model_data(const nlohmann::json& document, ModelData& out);

// Builds the model; moves the weights out of data.
std::unique_ptr<DSP> create_model(ModelData& data);

// The record of a WAV impulse response: a "Linear" document at current_version.
void read_wav_model_data(const std::filesystem::path& path, ModelData& out);

}  // namespace nam
