#pragma once
// The skin settings file's model and cabinet lists, kept in step with the content.
#include <string>
#include <vector>

namespace mpc {

// Rewrites the two choice lists in the plugin folder's skin file. Thread: loader.
void update_skin_file(const std::string& plugin_folder, int model_param, int ir_param,
                      const std::vector<std::string>& model_names, const std::vector<std::string>& ir_names);

}  // namespace mpc
