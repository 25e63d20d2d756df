// What SaveSettings, ApprovePath and RevokePath do to the stored record, and the white-space
// rules they use.

#include <algorithm>

#include "orvanlink/common/text.hpp"
#include "orvanlink/settings/settings.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

namespace detail {

bool isBlank(std::string_view s) {
  return trimSpace(s).empty();
}

}  // namespace detail

void applySave(Settings& stored, const Settings& given) {
  if (!detail::isBlank(given.serverUrl)) {
    std::string_view url = trimSpace(given.serverUrl);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    // "/" alone leaves an empty address, which normalisation turns into the default.
    stored.serverUrl = std::string(url);
  }
  stored.apiToken = std::string(trimSpace(given.apiToken));
  if (given.exePaths) {
    if (!stored.exePaths) stored.exePaths.emplace();
    for (const auto& [tool, path] : *given.exePaths) {
      (*stored.exePaths)[tool] = std::string(trimSpace(path));
    }
  }
}

void approvePath(Settings& stored, std::string_view path) {
  const std::string_view p = trimSpace(path);
  if (p.empty() || isApproved(stored, p)) return;
  stored.approvedPaths.emplace_back(p);
}

void revokePath(Settings& stored, std::string_view path) {
  const std::string_view p = trimSpace(path);
  std::erase_if(stored.approvedPaths, [&](const std::string& a) { return a == p; });
}

bool isApproved(const Settings& s, std::string_view path) {
  return std::ranges::find(s.approvedPaths, path) != s.approvedPaths.end();
}

}  // namespace orvanlink::settings
