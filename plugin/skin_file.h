#pragma once
// The skin settings file "Plugin Skins/TUI.json" in the plugin folder: the host draws
// the choice lists of the model and cab parameters from it, so the plugin rewrites
// those two arrays to match its content, editing the text in place and replacing
// the file atomically.
#include <string>
#include <vector>

namespace mpc {

// The skin file under plugin_folder, or empty when the folder is unknown (empty).
// Thread: any.
std::string skin_file_path(const std::string& plugin_folder);

// Rewrites the arrays of model_param and ir_param in the skin file to the given
// names. Leaves the file untouched when it is missing, unreadable, lacks the keys,
// already holds these lists, or the new text cannot be written completely.
// Thread: loader.
void update_skin_file(const std::string& plugin_folder, int model_param, int ir_param,
                      const std::vector<std::string>& model_names, const std::vector<std::string>& ir_names);

// Replaces the array of the direct "value" member of the "Parameter <parameter>"
// object under "replacementStrings" by the names; true when the text changed. A
// "value" nested deeper, or after the object, is not the parameter's: without a
// direct "value" array the text stays as it is. Thread: any.
bool patch_parameter_list(std::string& text, int parameter, const std::vector<std::string>& names);

// A name as a JSON string literal: quote and backslash escaped, control bytes
// dropped, invalid UTF-8 as U+FFFD. Thread: any.
std::string json_quote_string(const std::string& name);

// True for the first caller in the process only: the skin file is updated once per
// process. Thread: any.
bool claim_skin_update();

}  // namespace mpc
