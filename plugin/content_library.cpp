/*
 * Finds the model and cabinet files on disk and turns them into the lists, display names and
 * default indexes a choice control needs. Each constructor scan goes through an ordered set of
 * candidate folders, and the first folder holding a given file name wins. Choice indexes follow
 * the sorted lists, so a change in sort order or in the entry limit changes which file an index
 * selects.
 */
#include "plugin/content_library.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "plugin/plugin_folder.h"
#include "plugin/utf8.h"

namespace mpc {

namespace {

namespace fs = std::filesystem;

// Compares unsigned bytes, so the order is the same in every locale: "Zoo" comes before "amp", and
// a name comes before a longer one that starts with it.
bool less_bytes(const ContentEntry& a, const ContentEntry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  const int c = std::memcmp(a.name.data(), b.name.data(), n);
  return c != 0 ? c < 0 : a.name.size() < b.name.size();
}

bool starts_with(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

// Only the name is lowercased, so the extension must be passed in lower case. A name that is
// nothing but the extension is refused.
bool has_extension(const std::string& name, const std::string& extension) {
  if (name.size() <= extension.size()) return false;
  const size_t offset = name.size() - extension.size();
  for (size_t i = 0; i < extension.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(name[offset + i]));
    if (c != static_cast<unsigned char>(extension[i])) return false;
  }
  return true;
}

// One path joined to another with exactly one separator.
std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

// Lexical parent: the path without its last element ("/" stays "/", a bare name
// has an empty parent).
std::string lexical_parent(const std::string& path) { return parent_of(path); }

std::string subfolder_name(std::string name) {
  name = normalize_folder(name);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

// Candidates are listed by priority, since scan_content_folders keeps the first file of each name.
// For "/a/b/P" the last two are the shared folder under "/a", then the one under "/a/b".
std::vector<std::string> search_folders(const std::string& folder, const char* sub, const char* shared) {
  std::vector<std::string> out;
  out.push_back(content_folder_of(folder) + "/" + subfolder_name(sub));
  const auto guarded = [&out](auto make) {
    try {
      out.push_back(make());
    } catch (...) {
      // A candidate that cannot be built becomes an empty string, which the scan skips, so the
      // remaining folders are still searched.
      out.emplace_back();
    }
  };
  guarded(
      [&] { return join(join(join(lexical_parent(folder), "ZARNEXT - VST - Vellox Tonequarry"), "Content"), sub); });
  guarded([&] { return join(lexical_parent(lexical_parent(folder)), shared); });
  guarded([&] { return join(lexical_parent(folder), shared); });
  return out;
}

}  // namespace

std::vector<ContentEntry> scan_content_folders(const std::vector<std::string>& folders, const std::string& extension) {
  std::vector<ContentEntry> list;
  std::unordered_set<std::string> seen;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    // A missing or unreadable folder is normal here and just adds nothing.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // A separate error code lets one unreadable entry be skipped without ending the folder's
      // scan.
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;  // follows symbolic links
      std::string name = it->path().filename().string();
      if (!has_extension(name, extension)) continue;
      if (name[0] == '.') continue;
      if (!seen.insert(name).second) continue;
      list.push_back(ContentEntry{std::move(name), it->path().string()});
    }
  }
  std::sort(list.begin(), list.end(), less_bytes);
  // Cut after sorting, so the names decide which entries survive, not the order in which the
  // directory lists them.
  if (list.size() > kMaxContentEntries) list.resize(kMaxContentEntries);
  return list;
}

// The limit counts bytes, and a character is taken whole or not at all: "abé" needs 4 bytes, so a
// limit of 3 gives "ab". Only the last extension goes, so "Amp 1.5.nam" shows as "Amp 1.5".
std::string display_name(const ContentEntry& entry, size_t limit) {
  const size_t dot = entry.name.rfind('.');
  const std::string stem = dot == std::string::npos ? entry.name : entry.name.substr(0, dot);
  std::string out;
  for (size_t i = 0; i < stem.size();) {
    const size_t n = utf8_char_length(stem, i);
    const size_t take = n == 0 ? 3 : n;  // an invalid byte shows as U+FFFD
    if (out.size() + take > limit) break;
    if (n == 0) {
      out += kUtf8Replacement;
      // Advances a single byte, so a valid character right after the bad byte is still recognised.
      ++i;
    } else {
      out.append(stem, i, n);
      i += n;
    }
  }
  return out;
}

std::vector<std::string> model_search_folders(const std::string& plugin_folder) {
  return search_folders(plugin_folder, "Models", "NAM Models");
}

std::vector<std::string> ir_search_folders(const std::string& plugin_folder) {
  return search_folders(plugin_folder, "IRs", "Cab IRs");
}

ContentLibrary::ContentLibrary() : ContentLibrary(plugin_folder()) {}

ContentLibrary::ContentLibrary(const std::string& folder)
    : models(scan_content_folders(model_search_folders(folder), ".nam")),
      irs(scan_content_folders(ir_search_folders(folder), ".wav")) {
  folder_ = folder;
  size_engine(kDefaultBlock, kDefaultRate);
  rerate();
  // Runs last, leaving the FIFO with only its latency zeros and no fade in progress.
  reset_engine();
}

ContentLibrary::~ContentLibrary() { stop(); }

std::vector<std::string> ContentLibrary::model_choice_names() const {
  // The placeholder keeps the list from being empty and sits at index 0, which default_model_index
  // returns when there are no models.
  if (models.empty()) return {"(no models)"};
  std::vector<std::string> names;
  names.reserve(models.size());
  for (const ContentEntry& e : models) names.push_back(display_name(e));
  return names;
}

int ContentLibrary::default_model_index() const {
  // The prefixes form the outer loop, so any match for the first beats a match for the second,
  // even one that sorts earlier.
  for (const char* prefix : {"JCM800 Crunch 1", "A2"}) {
    for (size_t i = 0; i < models.size(); ++i) {
      if (starts_with(models[i].name, prefix)) return static_cast<int>(i);
    }
  }
  return 0;
}

std::vector<std::string> ContentLibrary::ir_choice_names() const {
  // "Off" takes index 0, so irs[i] is choice i + 1.
  std::vector<std::string> names{"Off"};
  for (const ContentEntry& e : irs) names.push_back(display_name(e));
  return names;
}

// Returns a choice index, not a position in irs: a match at irs[2] gives 3. Without a match the
// first cabinet is chosen, and with no cabinets "Off".
int ContentLibrary::default_ir_index() const {
  if (irs.empty()) return 0;
  for (size_t i = 0; i < irs.size(); ++i) {
    if (starts_with(irs[i].name, "Marshall 4x12")) return static_cast<int>(i) + 1;
  }
  return 1;
}

}  // namespace mpc
