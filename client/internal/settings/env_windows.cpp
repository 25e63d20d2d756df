#include <cstdlib>

#include "settings/settings_internal.hpp"

namespace orvanlink::settings::detail {

std::optional<std::string> homeDir() {
  if (const char* home = std::getenv("USERPROFILE"); home && *home) return std::string(home);
  return std::nullopt;
}

}  // namespace orvanlink::settings::detail
