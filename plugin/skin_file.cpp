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
// included, equals key. A key is a string literal followed by optional white space
// and a colon; the same text inside a name never matches.
size_t find_key(const std::string& text, size_t from, const std::string& key) {
  size_t i = from;
  while (true) {
    const size_t q = text.find('"', i);
    if (q == npos) return npos;
    const size_t e = literal_end(text, q);
    if (e == npos) return npos;
    size_t j = e;
    while (j < text.size() && is_json_space(text[j])) ++j;
    if (j < text.size() && text[j] == ':') {
      if (text.compare(q, e - q, key) == 0) return q;
    }
    i = e;
  }
}

size_t skip_space(const std::string& text, size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

// Position just after the JSON value that starts at text[i]: a string, an object or
// array with everything nested in it (string literals skipped, so brackets in names
// do not count), or a bare number or word. npos when it does not end.
size_t value_end(const std::string& text, size_t i) {
  if (i >= text.size()) return npos;
  const char c = text[i];
  if (c == '"') return literal_end(text, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (; i < text.size(); ++i) {
      const char d = text[i];
      if (d == '"') {
        const size_t e = literal_end(text, i);
        if (e == npos) return npos;
        i = e - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return npos;
  }
  const size_t start = i;
  while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  return i > start ? i : npos;
}

// The array of the direct member "value" of the object that opens at text[o], as
// [a, b] with text[b] its closing "]". Members inside nested objects, arrays or
// strings are not direct. Of repeated "value" members the last counts, as JSON
// readers keep the last. False when the object does not end, a member is malformed,
// or the direct "value" is missing or not an array.
bool direct_value_array(const std::string& text, size_t o, size_t& a, size_t& b) {
  bool found = false;
  size_t i = skip_space(text, o + 1);
  if (i < text.size() && text[i] == '}') return false;
  while (true) {
    if (i >= text.size() || text[i] != '"') return false;
    const size_t key_end = literal_end(text, i);
    if (key_end == npos) return false;
    const bool is_value = text.compare(i, key_end - i, "\"value\"") == 0;
    const size_t colon = skip_space(text, key_end);
    if (colon >= text.size() || text[colon] != ':') return false;
    const size_t start = skip_space(text, colon + 1);
    const size_t end = value_end(text, start);
    if (end == npos) return false;
    if (is_value) {
      found = text[start] == '[' && text[end - 1] == ']';
      a = start;
      b = end - 1;
    }
    i = skip_space(text, end);
    if (i >= text.size()) return false;
    if (text[i] == '}') return found;
    if (text[i] != ',') return false;
    i = skip_space(text, i + 1);
  }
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
  // Only the parameter's own object counts, not a "value" further on in the file.
  const size_t o = skip_space(text, skip_space(text, p + key.size()) + 1);
  if (o >= text.size() || text[o] != '{') return false;
  size_t a = 0, b = 0;
  if (!direct_value_array(text, o, a, b)) return false;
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
