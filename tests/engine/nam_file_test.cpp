/*
 * Drives model loading from files and in-memory JSON, and compares the outcome with exact error
 * messages or with the fields of the model and its data record. Most tests start from one tiny
 * valid document, change or remove a key, write it to a scratch directory and load it. Checks run
 * in stages: the file itself, JSON syntax and nesting depth, required keys, version, then value
 * types and the architecture's parser. WAV files take another road and become documents for a
 * linear model. A parser registered here under its own architecture name exposes the prewarm
 * default seen during construction.
 */
#include "engine/nam_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/config_parser_registry.h"
#include "engine/dsp.h"
#include "tests/engine/docs_fixture.h"

namespace {

using nlohmann::json;

// The smallest real document: an LSTM without layers (two head weights).
json tiny_doc() {
  // With no layers and a hidden size of 1, the head needs one weight and one bias, which is why
  // two numbers are enough.
  return {{"version", "0.5.4"},
          {"architecture", "LSTM"},
          {"config", {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 1}}},
          {"weights", {0.5, 0.25}}};
}

struct Scratch {
  std::string dir;
  explicit Scratch(const std::string& name) : dir(tq::test::scratch_dir(name)) {}
  // Writes the bytes under the scratch directory and returns the full path, which the tests also
  // need because the loader's messages quote it.
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string path = dir + "/" + name;
    docs_test::write_file(path, bytes);
    return path;
  }
};

// Success is reported as the text "loaded", so a single string comparison covers both outcomes and
// a mismatch prints the actual error.
std::string load_error(const std::string& path) {
  try {
    nam::load_model_from_path(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "loaded";
}

// Gets the expected wording from the JSON library itself, so the tests don't hard-code its parse
// messages. Other exception types pass through.
std::string stream_parse_error(const std::string& text) {
  std::istringstream in(text);
  json j;
  try {
    in >> j;
  } catch (const json::parse_error& e) {
    return e.what();
  }
  return "parsed";
}

TEST(NamFile, FileChecksAndTheirMessages) {
  const Scratch s("nam_file_messages");
  // Each copy loses one key; the one without both config and weights shows that config is reported
  // first.
  json no_version = tiny_doc(), no_arch = tiny_doc(), no_config = tiny_doc(), no_weights = tiny_doc();
  no_version.erase("version");
  no_arch.erase("architecture");
  no_config.erase("config");
  no_weights.erase("weights");
  json neither = no_config;
  neither.erase("weights");
  // "[P]" stands for the path, which is known once the scratch directory exists. Since empty text
  // means that no file is written, the blank document in empty.nam is a single space. The comment
  // case can expect the error for a shorter text because parsing already stops at the leading
  // slash.
  const struct {
    std::string name;
    std::string text;  // empty: no file
    std::string message;
  } cases[] = {
      {"missing.nam", "", "Could not validate .nam file [P]: file does not exist."},
      {"dir.nam", "", "Could not validate .nam file [P]: file could not be read."},
      {"broken.nam", "{\"version\": ", "Could not parse .nam file [P]: " + stream_parse_error("{\"version\": ")},
      {"empty.nam", " ", "Could not parse .nam file [P]: " + stream_parse_error(" ")},
      {"comment.nam", "// model\n" + tiny_doc().dump(),
       "Could not parse .nam file [P]: " + stream_parse_error("// model\n{}")},
      {"array.nam", "[1, 2]", "Invalid .nam file [P]: root JSON value must be an object."},
      {"string.nam", "\"x\"", "Invalid .nam file [P]: root JSON value must be an object."},
      {"no_version.nam", no_version.dump(), "Invalid .nam file [P]: missing required key \"version\"."},
      {"no_arch.nam", no_arch.dump(), "Invalid .nam file [P]: missing required key \"architecture\"."},
      {"no_config.nam", no_config.dump(), "Invalid .nam file [P]: missing required key \"config\"."},
      {"no_weights.nam", no_weights.dump(), "Invalid .nam file [P]: missing required key \"weights\"."},
      {"neither.nam", neither.dump(), "Invalid .nam file [P]: missing required key \"config\"."},
  };
  for (const auto& c : cases) {
    const std::string path = c.text.empty() ? s.dir + "/" + c.name : s.file(c.name, c.text);
    // The path exists but is a directory, which separates "could not be read" from "does not
    // exist".
    if (c.name == "dir.nam") std::filesystem::create_directory(path);
    std::string expected = c.message;
    // Every message in the table must contain "[P]": without it find returns npos and replace
    // throws out_of_range.
    expected.replace(expected.find("[P]"), 3, "[" + path + "]");
    try {
      // The handler below takes the validation type alone, so an error of another type escapes and
      // fails the test even if its text matches.
      nam::load_model_from_path(path);
      ADD_FAILURE() << c.name;
    } catch (const nam::NamFileValidationError& e) {
      EXPECT_EQ(std::string(e.what()), expected) << c.name;
    }
  }
}

TEST(NamFile, DocumentErrorsAfterTheFileChecks) {
  const Scratch s("nam_file_document_errors");
  // Sets or replaces one key of the valid document, so the changed value is the sole reason for
  // the failure.
  auto doc = [](const char* key, json value) {
    json d = tiny_doc();
    d[key] = value;
    return d.dump();
  };
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      // The version is checked before the malformed weights are looked at.
      {"old.nam", json{{"version", "0.4.0"}, {"architecture", "LSTM"}, {"config", 1}, {"weights", "x"}}.dump(),
       "Model config is an unsupported version 0.4.0."},
      {"unknown.nam", doc("architecture", "Transformer"), "No config parser registered for architecture: Transformer"},
      {"case.nam", doc("architecture", "lstm"), "No config parser registered for architecture: lstm"},
      {"version_number.nam", doc("version", 5), "[json.exception.type_error.302] type must be string, but is number"},
      {"weights_object.nam", doc("weights", json::object()),
       "[json.exception.type_error.302] type must be array, but is object"},
      {"weights_bool.nam", doc("weights", {0.5, true}),
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {"weights_text.nam", doc("weights", {0.5, "1"}),
       "[json.exception.type_error.302] type must be number, but is string"},
      {"rate_text.nam", doc("sample_rate", "48k"),
       "[json.exception.type_error.302] type must be number, but is string"},
      {"loudness_text.nam", doc("metadata", {{"loudness", "loud"}}),
       "[json.exception.type_error.302] type must be number, but is string"},
      {"loudness_bool.nam", doc("metadata", {{"loudness", true}}),
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {"rate_bool.nam", doc("sample_rate", true),
       "[json.exception.type_error.302] type must be number, but is boolean"},
  };
  // These messages arrive without the file path, unlike the file checks. Booleans are refused for
  // weights, the rate and loudness, although JSON libraries can convert them to numbers.
  for (const auto& c : cases) EXPECT_EQ(load_error(s.file(c.name, c.text)), c.message) << c.name;
}

// Text after the value is never read.
TEST(NamFile, TrailingTextIsNotExamined) {
  const Scratch s("nam_file_trailing");
  // The extra text would be a syntax error if parsing went on past the closing brace.
  EXPECT_EQ(load_error(s.file("trailing.nam", tiny_doc().dump() + " trailing {[")), "loaded");
}

// nested(3) gives "[[[]]]": the innermost array is empty and counts as a level.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The JSON library parses deep documents without recursion but copies them
// recursively: a crafted file nested 100,000 levels deep must be refused while
// it is parsed.
TEST(NamFile, DeeplyNestedDocumentsAreRefused) {
  const Scratch s("nam_file_depth");
  const std::string head = R"({"version":"0.5.4","architecture":"LSTM","weights":[0.5,0.25],)"
                           R"("config":{"num_layers":0,"input_size":1,"hidden_size":1,"extra":)";
  // root object and config object hold two of the levels
  const std::string at_limit = s.file("at_limit.nam", head + nested(nam::kMaxDocumentDepth - 2) + "}}");
  EXPECT_EQ(load_error(at_limit), "loaded");
  // The first depth is one level over the limit: kMaxDocumentDepth - 1 arrays plus the two objects
  // around them.
  for (int depth : {nam::kMaxDocumentDepth - 1, 100000}) {
    const std::string path = s.file("deep.nam", head + nested(depth) + "}}");
    EXPECT_EQ(load_error(path), "Could not parse .nam file [" + path + "]: JSON nested more than " +
                                    std::to_string(nam::kMaxDocumentDepth) + " levels deep");
  }
  // The same limit holds for documents handed over in memory.
  json deep = json::array();
  // Moving the old value into the new array keeps each step from copying the whole nest. The loop
  // ends with kMaxDocumentDepth + 6 arrays, already over the limit before the two enclosing
  // objects are counted.
  for (int i = 0; i < nam::kMaxDocumentDepth + 5; ++i) deep = json::array({std::move(deep)});
  json doc = tiny_doc();
  doc["config"]["extra"] = std::move(deep);
  nam::ModelData data;
  EXPECT_THROW(nam::create_model_from_json(doc, data), std::runtime_error);
}

TEST(NamFile, EmbeddedDocumentsNeedTheirKeys) {
  const struct {
    const char* remove;
    std::string message;
  } cases[] = {
      {"version", "Invalid model document: missing required key \"version\"."},
      {"config", "Invalid model document: missing required key \"config\"."},
      {"weights", "Corrupted model file is missing weights."},
      {"architecture", "Invalid model document: missing required key \"architecture\"."},
  };
  // The handler takes std::runtime_error, from which the JSON library's exceptions do not derive,
  // so a raw type error from a missing key would fail the test.
  for (const auto& c : cases) {
    json doc = tiny_doc();
    doc.erase(c.remove);
    nam::ModelData data;
    try {
      nam::create_model_from_json(doc, data);
      ADD_FAILURE() << c.remove;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  nam::ModelData data;
  // A root that is not an object must also be refused with a runtime_error, not with the JSON
  // library's own type error.
  EXPECT_THROW(nam::create_model_from_json(json::array(), data), std::runtime_error);
}

TEST(NamFile, MetadataAndSampleRate) {
  const Scratch s("nam_file_metadata");
  // Metadata is left out when the argument is discarded, not when it is null, because a null
  // metadata value is one of the cases below. The rate has no such case, so null leaves it out.
  auto with = [](json metadata, json rate) {
    json d = tiny_doc();
    if (!metadata.is_discarded()) d["metadata"] = metadata;
    if (!rate.is_null()) d["sample_rate"] = rate;
    return d.dump();
  };
  const json absent(json::value_t::discarded);
  {
    auto m = nam::load_model_from_path(s.file("plain.nam", with(absent, nullptr)));
    EXPECT_EQ(m->expected_sample_rate(), -1.0);
    EXPECT_FALSE(m->has_loudness() || m->has_input_level() || m->has_output_level());
  }
  // Metadata that is null, empty, not an object or without usable levels counts as having none,
  // and the load still succeeds. The integer rate must come back as a double.
  for (const json& metadata :
       {json(nullptr), json::object(), json{{"loudness", nullptr}}, json{{"other", 1}}, json(3)}) {
    auto m = nam::load_model_from_path(s.file("empty_meta.nam", with(metadata, 44100)));
    EXPECT_EQ(m->expected_sample_rate(), 44100.0);
    EXPECT_FALSE(m->has_loudness() || m->has_input_level() || m->has_output_level()) << metadata.dump();
  }
  auto m = nam::load_model_from_path(s.file(
      "full.nam", with({{"loudness", -17.123456789}, {"input_level_dbu", 0.1}, {"output_level_dbu", 12}}, 48000)));
  // Loudness keeps double precision, since this value would change in a float. The input level is
  // compared with 0.1f, which a double 0.1 would not equal.
  EXPECT_EQ(m->get_loudness(), -17.123456789);
  EXPECT_EQ(m->input_level(), 0.1f);
  EXPECT_EQ(m->output_level(), 12.0f);
}

// The version is checked once while the file is read and again when the model is created, so the
// same line is expected twice.
TEST(NamFile, PartiallySupportedVersionWarnsWhileReadingAndCreating) {
  const Scratch s("nam_file_partial");
  json d = tiny_doc();
  d["version"] = "0.7.3";
  const std::string path = s.file("partial.nam", d.dump());
  testing::internal::CaptureStderr();
  auto m = nam::load_model_from_path(path);
  const std::string line = "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
}

TEST(NamFile, LoadModelFileKeepsTheCallersRecord) {
  const Scratch s("nam_file_record");
  json d = tiny_doc();
  d["metadata"] = {{"loudness", -3}};
  d["sample_rate"] = 96000;
  nam::ModelData data;
  auto m = nam::load_model_file(s.file("record.nam", d.dump()), data);
  // The weights are still in the record after loading, so the model was not built by emptying the
  // caller's list. The create_model call below does empty it, and using the record for another
  // model would need the weights filled in again.
  EXPECT_EQ(data.weights, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(data.version, "0.5.4");
  EXPECT_EQ(data.architecture, "LSTM");
  EXPECT_EQ(data.config, d["config"]);
  EXPECT_EQ(data.metadata, d["metadata"]);
  EXPECT_EQ(data.expected_sample_rate, 96000.0);
  // create_model moves the weights out.
  auto again = nam::create_model(data);
  EXPECT_TRUE(data.weights.empty());
}

// A parser that records the thread default in force while the model is built.
struct ProbeConfig : nam::ModelConfig {
  bool fail;
  explicit ProbeConfig(bool f) : fail(f) {}
  std::unique_ptr<nam::DSP> create(std::vector<float>, double rate) override;
};
// Written by create before it can throw, so a failing build records it too. It keeps its value
// between loads, which is why the test alternates true and false.
bool probe_default_seen = false;
std::unique_ptr<nam::DSP> ProbeConfig::create(std::vector<float>, double rate) {
  probe_default_seen = nam::default_prewarm_on_reset();
  if (fail) throw std::runtime_error("probe failed");
  return std::make_unique<nam::DSP>(1, 1, rate);
}
// Constructing this object registers the architecture name, so it has to exist before a test loads
// a document that uses it. The lambda reads "fail" with a default of false, and value() requires
// the config to be an object.
const nam::ConfigParserRegistrar probe_parser("TestPrewarmProbe", [](const json& c, double) {
  return std::make_unique<ProbeConfig>(c.value("fail", false));
});

// The option applies while the model is being built: the parser sees it as the thread default, but
// the finished model and the thread both end up with the caller's default. The telling cases are
// those where the two differ, such as thread true and option false. A build that throws must
// restore the default as well, and a load without the option uses the thread default throughout.
TEST(NamFile, PrewarmOption) {
  const Scratch s("nam_file_prewarm");
  json d = tiny_doc();
  d["architecture"] = "TestPrewarmProbe";
  d["config"] = json::object();
  const std::string ok = s.file("probe.nam", d.dump());
  d["config"]["fail"] = true;
  const std::string failing = s.file("failing.nam", d.dump());
  for (const bool thread_default : {true, false}) {
    nam::ScopedDefaultPrewarmOnReset scope(thread_default);
    for (const bool option : {true, false}) {
      auto m = nam::load_model_from_path(ok, option);
      EXPECT_EQ(probe_default_seen, option);
      EXPECT_EQ(m->prewarm_on_reset(), thread_default);
      EXPECT_EQ(nam::default_prewarm_on_reset(), thread_default);
      EXPECT_THROW(nam::load_model_from_path(failing, option), std::runtime_error);
      EXPECT_EQ(nam::default_prewarm_on_reset(), thread_default);
    }
    auto m = nam::load_model_from_path(ok);
    EXPECT_EQ(probe_default_seen, thread_default);
    EXPECT_EQ(m->prewarm_on_reset(), thread_default);
  }
}

// Low byte first, as WAV stores numbers: 4800 is 0x12C0 and becomes C0 12. Negative samples come
// out in two's complement, so -999 becomes 19 FC.
std::string le16(int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }
// Builds a 16-bit PCM file at 44100 Hz with interleaved frames. The first channel is a ramp that
// restarts every 1000 frames and the other is its negative, so a sample's value tells its channel
// and place. The RIFF size covers "WAVE" and both chunks: 4800 mono frames give 9600 data bytes,
// 9632 bytes of chunks and a size of 9636.
std::string wav16(int channels, int frames) {
  std::string data;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) data += le16(c == 0 ? f % 1000 : -(f % 1000));
  const std::string fmt =
      le16(1) + le16(channels) + le32(44100) + le32(44100 * 2 * channels) + le16(2 * channels) + le16(16);
  const std::string chunks = "fmt " + le32(16) + fmt + "data" + le32(uint32_t(data.size())) + data;
  return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

TEST(NamFile, WavFilesBecomeLinearDocuments) {
  const Scratch s("nam_file_wav");
  for (int channels : {1, 2}) {
    nam::ModelData data;
    nam::read_wav_model_data(s.file("ir.wav", wav16(channels, 4800)), data);
    EXPECT_EQ(data.version, "0.7.0");
    EXPECT_EQ(data.architecture, "Linear");
    EXPECT_EQ(data.config.dump(), R"({"bias":false,"in_channels":1,"out_channels":)" + std::to_string(channels) +
                                      R"(,"receptive_field":4800})");
    // Signed and unsigned integers print alike, so the dump above cannot tell them apart and the
    // stored number type is checked separately.
    EXPECT_TRUE(data.config["receptive_field"].is_number_unsigned());
    EXPECT_FALSE(data.config["out_channels"].is_number_unsigned());
    EXPECT_TRUE(data.metadata.is_null());
    EXPECT_EQ(data.expected_sample_rate, 44100.0);
    ASSERT_EQ(data.weights.size(), size_t(4800 * channels));
    EXPECT_EQ(data.weights[999], 999.0f / 32768.0f);
    if (channels == 2) {
      // The weights hold the whole first channel and then the whole second one. Had they stayed
      // interleaved, index 5799 would be frame 2899 of the second channel, -899 instead of -999.
      EXPECT_EQ(data.weights[4800 + 999], -999.0f / 32768.0f);
    }
  }
}

// The extension picks the road: ".wav" in any letter case reads an impulse
// response, anything else a ".nam" document.
TEST(NamFile, ExtensionChoosesTheRoad) {
  const Scratch s("nam_file_roads");
  // The last extension decides, so "g.nam.wav" is a WAV file and "f.wav.nam" is not. The bare name
  // ".wav" counts as a file name without an extension.
  const struct {
    const char* name;
    bool wav;
  } cases[] = {{"a.wav", true},  {"b.WAV", true}, {"c.Wav", true},      {"d.NAM", false},   {"e.json", false},
               {"noext", false}, {".wav", false}, {"f.wav.nam", false}, {"g.nam.wav", true}};
  for (const auto& c : cases) {
    // The content is invalid on both roads, so the start of the error message reveals which reader
    // was chosen.
    const std::string path = s.file(c.name, "not a model");
    const std::string prefix = c.wav ? "Could not load WAV impulse response [" : "Could not parse .nam file [";
    EXPECT_EQ(load_error(path).rfind(prefix + path + "]: ", 0), 0u) << c.name << ": " << load_error(path);
  }
  // A valid file with an upper-case extension goes all the way to a model: two channels of 64
  // frames make one input, two outputs and 128 weights.
  const std::string wav = s.file("IR.WAV", wav16(2, 64));
  nam::ModelData data;
  auto m = nam::load_model_file(wav, data);
  EXPECT_EQ(m->in_channels(), 1);
  EXPECT_EQ(m->out_channels(), 2);
  EXPECT_EQ(m->expected_sample_rate(), 44100.0);
  EXPECT_EQ(data.architecture, "Linear");
  EXPECT_EQ(data.weights.size(), 128u);
}

}  // namespace
