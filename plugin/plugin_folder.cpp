/*
 * Finds a folder on disk from path strings and a few file probes. A non-empty environment variable
 * wins outright; otherwise the library's path comes from the process's memory map, or from dladdr
 * when the map yields no name, and the folders above it are probed for the marker file.
 * plugin_folder() keeps the first answer in a function-local static, so later changes to the
 * environment or the disk do not reach its callers.
 */
#include "plugin/plugin_folder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mpc {

namespace {

// Its address marks the library in the process's mappings.
extern "C" __attribute__((noinline, used)) void tq_plugin_folder_anchor() {}

uintptr_t anchor_address() { return reinterpret_cast<uintptr_t>(&tq_plugin_folder_anchor); }

bool file_exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Tries start and up to three of its ancestors for "plugin.json"; empty when none has it.
std::string probe_upwards(std::string candidate) {
  for (int i = 0; i < 4; ++i) {
    if (candidate.empty()) return std::string();
    if (file_exists(candidate + "/plugin.json")) return candidate;
    const std::string up = parent_of(candidate);
    // The parent of "/" is "/" again, so the climb has to stop here instead of probing the root
    // repeatedly.
    if (up == candidate) return std::string();
    candidate = up;
  }
  return std::string();
}

}  // namespace

std::string normalize_folder(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool maps_line_path(const char* line, uintptr_t address, std::string& path) {
  unsigned long long start = 0;
  unsigned long long end = 0;
  char perms[8] = {};
  int rest = 0;
  // The starred fields are skipped and not counted, so a good line gives 3 items. %n is not
  // counted either: rest stays 0 when the scan stops early, which the next check catches.
  const int items = std::sscanf(line, "%llx-%llx %7s %*s %*s %*s %n", &start, &end, perms, &rest);
  if (items < 3 || rest < 1) return false;
  const unsigned long long a = address;
  // The end address is exclusive, as mappings can adjoin.
  if (a < start || a >= end) return false;
  path.assign(line + rest);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  static const char kDeleted[] = " (deleted)";
  const size_t n = sizeof(kDeleted) - 1;
  if (path.size() >= n && path.compare(path.size() - n, n, kDeleted) == 0) path.resize(path.size() - n);
  return true;
}

std::string own_library_path() {
  std::string path;
  if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[4608];
    while (std::fgets(line, sizeof(line), maps)) {
      // A mapping without a file name leaves path empty, and the search then goes on to dladdr.
      if (maps_line_path(line, anchor_address(), path)) break;
    }
    std::fclose(maps);
    if (!path.empty()) return path;
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&tq_plugin_folder_anchor), &info) == 0 || !info.dli_fname) return std::string();
  std::string file = info.dli_fname;
  // The loader may report a relative name, which is joined to the current directory; if getcwd
  // fails, the relative name is returned.
  if (!file.empty() && file[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) return std::string(cwd) + "/" + file;
  }
  return file;
}

std::string plugin_folder_for_library(const std::string& library_path) {
  const std::string library = normalize_folder(library_path);
  if (library.empty()) return std::string();
  const std::string dir = parent_of(library);
  const std::string dir_name = last_component(dir);
  // For "/P/X.vst/Contents/MacOS/X" the probing starts at "/P", the folder around the bundle, and
  // without a marker the answer is "/P/X.vst/Contents/Resources".
  if (dir_name == "MacOS" && last_component(parent_of(dir)) == "Contents") {
    const std::string found = probe_upwards(parent_of(parent_of(parent_of(dir))));
    return found.empty() ? parent_of(dir) + "/Resources" : found;
  }
  const std::string found = probe_upwards(dir);
  if (!found.empty()) return found;
  // Without a marker, "/P/VST/x.so" gives "/P", while "/P/lib/x.so" gives "/P/lib".
  return dir_name == "VST" ? parent_of(dir) : dir;
}

std::string find_plugin_folder() {
  const char* env = std::getenv("MPC_PLUGIN_FOLDER");
  if (env && env[0] != '\0') return normalize_folder(env);
  return plugin_folder_for_library(own_library_path());
}

const std::string& plugin_folder() {
  static const std::string folder = find_plugin_folder();
  return folder;
}

std::string content_folder_of(const std::string& folder) {
  return folder.empty() ? std::string("Content") : folder + "/Content";
}

std::string plugin_content_folder() { return content_folder_of(plugin_folder()); }

}  // namespace mpc
