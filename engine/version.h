#pragma once
// Format versions of model documents and the check that decides whether this
// engine can load one.
#include <string>

namespace nam {

// Newest format version read fully; also the version of documents built from
// WAV impulse responses.
extern const std::string current_version;
// Oldest format version still accepted.
extern const std::string earliest_version;

// Ordered: a higher level is a more favourable answer.
enum class VersionSupport : int { Unsupported = 0, PartiallySupported = 1, Supported = 2 };

struct Version {
  int major;
  int minor;
  int patch;
};

// True when text is exactly three runs of ASCII digits joined by single dots.
// Runs in linear time and constant stack. Any thread.
bool matches_version_pattern(const std::string& text);

// Splits at the dots and converts each part with std::stoi. Throws
// std::invalid_argument ("Invalid version string: ", "Negative version
// component: ") or std::out_of_range ("Version string out of range: ").
// Any thread.
Version parse_version(const std::string& text);

class IVersionSupportChecker {
 public:
  virtual ~IVersionSupportChecker() = default;
  virtual VersionSupport check(const std::string& version) const = 0;
};

// Accepts earliest_version up to current_version, and later patch levels of
// current_version partially.
class CoreVersionSupportChecker : public IVersionSupportChecker {
 public:
  VersionSupport check(const std::string& version) const override;
};

// Returns for supported versions, warns on one line of standard error for
// partially supported ones, throws std::runtime_error otherwise. Serialised by
// one process-wide mutex. Loader threads (any thread but the audio thread).
void check_model_version(const std::string& version);

}  // namespace nam
