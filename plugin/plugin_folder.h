#pragma once
// The plugin folder: where the host keeps the plugin's content (models, cabinet
// IRs, skin settings) around the library. Found once per process from
// MPC_PLUGIN_FOLDER, else from the library's own location, climbing to the host's
// marker file "plugin.json".
#include <cstdint>
#include <string>

namespace mpc {

// The cached plugin folder (may be empty; no trailing slash unless it is "/").
// Computed on first use, thread-safe. Thread: any.
const std::string& plugin_folder();
// plugin_folder() + "/Content", or "Content" when the folder is empty. Thread: any.
std::string plugin_content_folder();
// content_folder_of(folder): the same for a given folder. Thread: any.
std::string content_folder_of(const std::string& folder);

// The discovery itself, uncached. Thread: any.
std::string find_plugin_folder();
// The folder that a library at library_path belongs to (the part of the discovery
// after the environment variable). Thread: any.
std::string plugin_folder_for_library(const std::string& library_path);
// File path of the loaded plugin library, or empty. Thread: any.
std::string own_library_path();

// Path helpers on "/"-separated byte strings. Thread: any.
// Backslashes become "/", trailing "/" removed while longer than one character.
std::string normalize_folder(std::string path);
// Text before the last "/"; "/" when that is the first character; empty without "/".
std::string parent_of(const std::string& path);
// Text after the last "/", or all of path without "/".
std::string last_component(const std::string& path);
// Reads one "/proc/self/maps" line: true when its address range holds address,
// with path set to the mapped file (trailing line ends and " (deleted)" removed).
bool maps_line_path(const char* line, uintptr_t address, std::string& path);

}  // namespace mpc
