#include "plugin/skin_file.h"

namespace mpc {

// Placeholder until the skin file editor lands.
void update_skin_file(const std::string&, int, int, const std::vector<std::string>&,
                      const std::vector<std::string>&) {}

}  // namespace mpc
