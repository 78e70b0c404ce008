/*
 * Decides whether a model document's format version can be loaded. check_model_version asks each
 * registered checker and keeps the most favourable answer, then returns, warns or throws. The core
 * checker first tests the text's shape, then parses it and compares it with the two version
 * constants. The checker list is shared by all threads and is walked under one mutex.
 */
#include "engine/version.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace nam {

const std::string current_version = "0.7.0";
const std::string earliest_version = "0.5.0";

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// std::stoi skips leading spaces, takes a sign and stops at the first non-digit, so "7x" gives 7.
// The strict shape test is matches_version_pattern, which has to run first. Errors are rethrown to
// quote the whole version text, not just the part.
int to_component(const std::string& part, const std::string& text) {
  try {
    return std::stoi(part, nullptr, 10);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("Invalid version string: " + text);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("Version string out of range: " + text);
  }
}

bool less(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major;
  if (a.minor != b.minor) return a.minor < b.minor;
  return a.patch < b.patch;
}

std::mutex& checkers_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold checkers_mutex while they use the returned reference.
std::vector<std::shared_ptr<IVersionSupportChecker>>& version_checkers() {
  static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers{std::make_shared<CoreVersionSupportChecker>()};
  return checkers;
}

}  // namespace

// Equivalent to a whole-string match of ^\d+\.\d+\.\d+$ without a backtracking
// matcher, whose recursion depth grows with the input length.
bool matches_version_pattern(const std::string& text) {
  int dots = 0;
  bool run_has_digit = false;
  for (char c : text) {
    if (is_ascii_digit(c)) {
      run_has_digit = true;
    } else if (c == '.') {
      if (!run_has_digit || ++dots > 2) return false;
      run_has_digit = false;
    } else {
      return false;
    }
  }
  return dots == 2 && run_has_digit;
}

Version parse_version(const std::string& text) {
  std::istringstream stream(text);
  std::string major, minor, patch;
  std::getline(stream, major, '.');
  std::getline(stream, minor, '.');
  std::getline(stream, patch);
  Version v{to_component(major, text), to_component(minor, text), to_component(patch, text)};
  if (v.major < 0 || v.minor < 0 || v.patch < 0) {
    throw std::invalid_argument("Negative version component: " + text);
  }
  return v;
}

// With 0.5.0 and 0.7.0 as the bounds, 0.4.9 is unsupported, 0.6.3 supported, 0.7.2 partially
// supported and 0.8.0 unsupported.
VersionSupport CoreVersionSupportChecker::check(const std::string& version) const {
  if (!matches_version_pattern(version)) return VersionSupport::Unsupported;
  const Version v = parse_version(version);
  const Version c = parse_version(current_version);
  const Version e = parse_version(earliest_version);
  if (less(v, e)) return VersionSupport::Unsupported;
  if (v.major > c.major || v.minor > c.minor) return VersionSupport::Unsupported;
  if (v.major == c.major && v.minor == c.minor && v.patch > c.patch) {
    return VersionSupport::PartiallySupported;
  }
  return VersionSupport::Supported;
}

void check_model_version(const std::string& version_in) {
  const std::string version = version_in;
  VersionSupport result = VersionSupport::Unsupported;
  {
    std::lock_guard<std::mutex> lock(checkers_mutex());
    for (const auto& checker : version_checkers()) {
      const VersionSupport answer = checker->check(version);
      // Relies on the enum's ascending values: one favourable checker outweighs others that
      // refuse.
      if (static_cast<int>(answer) > static_cast<int>(result)) result = answer;
    }
  }
  // The lock is already released here, so throwing or writing the warning does not hold up other
  // loaders.
  if (result == VersionSupport::Unsupported) {
    throw std::runtime_error("Model config is an unsupported version " + version + ".");
  }
  if (result == VersionSupport::PartiallySupported) {
    std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
              << std::endl;
  }
}

}  // namespace nam
