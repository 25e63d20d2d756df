/*
 * Works out the data folder from the environment on each call and creates nothing, so a changed
 * APPDATA takes effect at the next call on any platform.
 */
#include "orvanlink/common/env.hpp"
#include "orvanlink/common/u8path.hpp"
#include "orvanlink/settings/settings.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

Result<std::string> dataDir() {
  if (auto appdata = getEnvUtf8("APPDATA"); appdata && !appdata->empty()) {
    return pathToUtf8(pathFromUtf8(*appdata) / "OrvanLink");
  }
  auto home = homeDir();
  if (!home) return fail("tidak dapat menentukan folder data: folder home tidak diketahui");
  return pathToUtf8(pathFromUtf8(*home) / ".config" / "orvanlink");
}

}  // namespace orvanlink::settings
