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

void ApplySave(Settings& stored, const Settings& given) {
  if (!detail::isBlank(given.ServerURL)) {
    std::string_view url = trimSpace(given.ServerURL);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    // "/" alone leaves an empty address, which normalisation turns into the default.
    stored.ServerURL = std::string(url);
  }
  stored.APIToken = std::string(trimSpace(given.APIToken));
  if (given.ExePaths) {
    if (!stored.ExePaths) stored.ExePaths.emplace();
    for (const auto& [tool, path] : *given.ExePaths) {
      (*stored.ExePaths)[tool] = std::string(trimSpace(path));
    }
  }
}

}  // namespace orvanlink::settings
