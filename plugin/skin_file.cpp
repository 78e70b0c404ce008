#include "plugin/skin_file.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "plugin/utf8.h"

namespace mpc {

namespace {

constexpr size_t npos = std::string::npos;
constexpr size_t kReadPiece = 65536;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Position just after the string literal that opens at text[q], or npos when it
// is not closed.
size_t literal_end(const std::string& text, size_t q) {
  for (size_t i = q + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// First key at or after from (which lies outside any string) whose literal, quotes
// included, equals key, or starts with it when prefix is set. A key is a string
// literal followed by optional white space and a colon; the same text inside a
// name never matches.
size_t find_key(const std::string& text, size_t from, const std::string& key, bool prefix = false) {
  size_t i = from;
  while (true) {
    const size_t q = text.find('"', i);
    if (q == npos) return npos;
    const size_t e = literal_end(text, q);
    if (e == npos) return npos;
    size_t j = e;
    while (j < text.size() && is_json_space(text[j])) ++j;
    if (j < text.size() && text[j] == ':') {
      const size_t len = e - q;
      const bool match =
          prefix ? len >= key.size() && text.compare(q, key.size(), key) == 0 : text.compare(q, len, key) == 0;
      if (match) return q;
    }
    i = e;
  }
}

// The "]" closing the array that opens at text[a], skipping string literals.
size_t array_end(const std::string& text, size_t a) {
  int depth = 0;
  for (size_t i = a; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t e = literal_end(text, i);
      if (e == npos) return npos;
      i = e - 1;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

std::string list_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += json_quote_string(names[i]);
  }
  out += "]";
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or false when it cannot be opened or a read fails (a partial
// text must never be written back).
bool read_file(const std::string& path, std::string& text) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in) return false;
  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  size_t n = 0;
  while ((n = std::fread(piece.get(), 1, kReadPiece, in.get())) > 0) text.append(piece.get(), n);
  return std::ferror(in.get()) == 0;
}

std::atomic<bool> skin_update_claimed{false};

}  // namespace

std::string skin_file_path(const std::string& plugin_folder) {
  // An unknown folder would otherwise point at the file-system root.
  if (plugin_folder.empty()) return {};
  return plugin_folder + "/Plugin Skins/TUI.json";
}

std::string json_quote_string(const std::string& name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    const size_t n = utf8_char_length(name, i);
    if (n == 0) {
      out += kUtf8Replacement;
      ++i;
      continue;
    }
    const char c = name[i];
    if (n == 1 && static_cast<unsigned char>(c) < 0x20) {
      // control characters are dropped
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  out += "\"";
  return out;
}

bool patch_parameter_list(std::string& text, int parameter, const std::vector<std::string>& names) {
  const std::string replacement = list_text(names);
  const size_t r = find_key(text, 0, "\"replacementStrings\"");
  if (r == npos) return false;
  const std::string key = "\"Parameter " + std::to_string(parameter) + "\"";
  const size_t p = find_key(text, r, key);
  const size_t t = find_key(text, r, "\"tabs\"");
  if (p == npos || t < p) return false;
  // The "value" must belong to this parameter's object.
  const size_t after_key = p + key.size();
  const size_t next = find_key(text, after_key, "\"Parameter ", true);
  const size_t v = find_key(text, after_key, "\"value\"");
  if (v == npos || v > next || v > t) return false;
  size_t a = v + 7;  // past "value"
  while (a < text.size() && is_json_space(text[a])) ++a;
  ++a;  // the colon
  while (a < text.size() && is_json_space(text[a])) ++a;
  if (a >= text.size() || text[a] != '[') return false;
  const size_t b = array_end(text, a);
  if (b == npos) return false;
  const size_t len = b - a + 1;
  if (text.compare(a, len, replacement) == 0) return false;
  text.replace(a, len, replacement);
  return true;
}

void update_skin_file(const std::string& plugin_folder, int model_param, int ir_param,
                      const std::vector<std::string>& model_names, const std::vector<std::string>& ir_names) {
  try {
    const std::string path = skin_file_path(plugin_folder);
    if (path.empty()) return;
    std::string text;
    if (!read_file(path, text)) return;
    const bool changed_models = patch_parameter_list(text, model_param, model_names);
    const bool changed_irs = patch_parameter_list(text, ir_param, ir_names);
    if (!changed_models && !changed_irs) return;

    const std::string temp = path + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return;
    // Buffered data may only fail to reach the disk at fflush or fclose.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool flushed = std::fflush(out) == 0;
    const bool closed = std::fclose(out) == 0;
    if (written && flushed && closed && std::rename(temp.c_str(), path.c_str()) == 0) return;
    std::remove(temp.c_str());
  } catch (...) {
    // Out of memory: the file stays as it was.
  }
}

bool claim_skin_update() { return !skin_update_claimed.exchange(true); }

}  // namespace mpc
