// What SaveSettings does to the stored record, and the white-space rules it uses.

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

}  // namespace orvanlink::settings
