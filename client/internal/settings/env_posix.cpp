#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "settings/settings_internal.hpp"

namespace orvanlink::settings::detail {

std::optional<std::string> envVar(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

std::optional<std::string> homeDir() {
  if (auto home = envVar("HOME"); home && !home->empty()) return home;
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace orvanlink::settings::detail
