#include <filesystem>

#include "settings/settings.hpp"
#include "settings/settings_internal.hpp"

namespace orvanlink::settings {

Result<std::string> DataDir() {
  if (auto appdata = detail::envVar("APPDATA"); appdata && !appdata->empty()) {
    return (std::filesystem::path(*appdata) / "OrvanLink").string();
  }
  auto home = detail::homeDir();
  if (!home) return fail("tidak dapat menentukan folder data: folder home tidak diketahui");
  return (std::filesystem::path(*home) / ".config" / "orvanlink").string();
}

}  // namespace orvanlink::settings
