#pragma once
// A built plugin library opened with dlopen, so that a test speaks to it the way a
// host does: through VSTPluginMain and the effect record alone.
#include <dlfcn.h>

#include <string>

#include "plugin/vst2.h"
#include "tests/support/test_paths.h"

namespace tq::test {

class PluginLibrary {
 public:
  // Opens path (the built tonequarry.so by default); ok() tells whether it loaded.
  explicit PluginLibrary(const std::string& path = plugin_path()) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = dlerror();
      error_ = why ? why : "dlopen failed";
      return;
    }
    entry_ = reinterpret_cast<vst2::EntryProc>(dlsym(handle_, "VSTPluginMain"));
    if (!entry_) error_ = "no VSTPluginMain in " + path;
  }
  ~PluginLibrary() {
    if (handle_) dlclose(handle_);
  }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool ok() const { return entry_ != nullptr; }
  // Why the library did not load; empty when it did.
  const std::string& error() const { return error_; }
  vst2::EntryProc entry() const { return entry_; }
  // A new effect from VSTPluginMain(host), or null.
  vst2::Effect* open(vst2::HostCallback host) const { return entry_ ? entry_(host) : nullptr; }

 private:
  void* handle_ = nullptr;
  vst2::EntryProc entry_ = nullptr;
  std::string error_;
};

}  // namespace tq::test
