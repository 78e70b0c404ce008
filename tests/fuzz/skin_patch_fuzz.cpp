// libFuzzer target: the skin file patch on arbitrary text. The first line picks the
// parameter and the names ("8|A2 Lead|Crunch"), the rest is the file. A patched file
// that was JSON stays JSON; where the anchors are unambiguous only the parameter's
// own "value" array changes, to the names; a second patch changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "plugin/skin_file.h"

namespace {

using nlohmann::json;
constexpr size_t npos = std::string::npos;

std::optional<json> parse(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != npos; i = text.find(what, i + 1)) ++n;
  return n;
}

// A name as it must read back: control bytes dropped; nullopt when the name is not
// valid UTF-8 (its invalid bytes are replaced, which this does not model).
std::optional<std::string> read_back(const std::string& name) {
  try {
    (void)json(name).dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  std::string out;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

bool has_key(const json& doc, const std::string& key) {
  if (doc.is_object() && doc.contains(key)) return true;
  if (doc.is_structured()) {
    for (const json& child : doc) {
      if (has_key(child, key)) return true;
    }
  }
  return false;
}

[[noreturn]] void fail() { __builtin_trap(); }

// The only change between the two documents is the parameter's own "value", which
// reads back as the names. Checked only when each anchor is one literal in the text
// and sits where the document puts it (no \u escapes, which could spell a key
// elsewhere), so the text and the parsed document agree on which object it is.
void check_only_own_value(const std::string& before, const std::string& after, const json& old_doc, const json& new_doc,
                          const std::string& key, const std::vector<std::string>& names) {
  const std::string quoted_key = "\"" + key + "\"";
  if (before.find("\\u") != npos || count(before, "\"replacementStrings\"") != 1 || count(before, quoted_key) != 1)
    return;
  if (!old_doc.is_object() || !old_doc.contains("replacementStrings")) return;
  const json& strings = old_doc["replacementStrings"];
  if (!strings.is_object() || !strings.contains(key)) return;
  const json& own = strings[key];

  // A "tabs" key between the two anchors means no patch.
  const size_t r = before.find("\"replacementStrings\"");
  const size_t p = before.find(quoted_key);
  const size_t t = before.find("\"tabs\"", r);
  bool expect_patch = own.is_object() && own.contains("value") && own["value"].is_array();
  if (t != npos && t < p) {
    if (count(before, "\"tabs\"") != 1) return;
    if (has_key(old_doc, "tabs")) expect_patch = false;  // else the one "tabs" is text in a string
  }
  if (!expect_patch) {
    if (after != before) fail();
    return;
  }
  const json::json_pointer at("/replacementStrings/" + key + "/value");
  if (!new_doc.contains(at) || !new_doc.at(at).is_array() || new_doc.at(at).size() != names.size()) fail();
  json want = old_doc;
  json& list = want.at(at) = json::array();
  for (size_t i = 0; i < names.size(); ++i) {
    // A name that is not valid UTF-8 reads back as some string; take it as written.
    const std::optional<std::string> name = read_back(names[i]);
    if (!name && !new_doc.at(at)[i].is_string()) fail();
    list.push_back(name ? json(*name) : new_doc.at(at)[i]);
  }
  if (new_doc != want) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == npos) return 0;
  const std::string header = input.substr(0, line_end);
  const std::string before = input.substr(line_end + 1);

  // "<parameter>|<name>|<name>...": at most six digits, an optional minus sign.
  size_t i = 0;
  const bool negative = !header.empty() && header[0] == '-';
  if (negative) ++i;
  int parameter = 0;
  for (int digits = 0; i < header.size() && header[i] >= '0' && header[i] <= '9' && digits < 6; ++i, ++digits)
    parameter = parameter * 10 + (header[i] - '0');
  if (negative) parameter = -parameter;
  std::vector<std::string> names;
  for (size_t bar = header.find('|', i); bar != npos;) {
    const size_t next = header.find('|', bar + 1);
    names.push_back(header.substr(bar + 1, next == npos ? npos : next - bar - 1));
    bar = next;
  }

  std::string after = before;
  const bool changed = mpc::patch_parameter_list(after, parameter, names);
  if (changed == (after == before)) fail();

  // Patching again with the same names finds the list already there.
  std::string again = after;
  if (mpc::patch_parameter_list(again, parameter, names) || again != after) fail();

  const std::optional<json> old_doc = parse(before);
  if (!old_doc) return 0;
  const std::optional<json> new_doc = parse(after);
  if (!new_doc) fail();
  check_only_own_value(before, after, *old_doc, *new_doc, "Parameter " + std::to_string(parameter), names);
  return 0;
}
