// What SaveSettings, ApprovePath and RevokePath do to the stored record, and the white-space
// rules they use.

#include <algorithm>
#include <optional>

#include "orvanlink/common/loopback.hpp"
#include "orvanlink/common/text.hpp"
#include "orvanlink/common/url_origin.hpp"
#include "orvanlink/settings/settings.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

namespace detail {

bool isBlank(std::string_view s) {
  return trimSpace(s).empty();
}

}  // namespace detail

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool sameOrigin(std::string_view a, std::string_view b) {
  const auto oa = urlOrigin(trimSpace(a));
  const auto ob = urlOrigin(trimSpace(b));
  if (oa && ob) return *oa == *ob;
  return !oa && !ob && trimSpace(a) == trimSpace(b);
}

void applySave(Settings& stored, const Settings& given, bool clearToken) {
  const std::string before = stored.serverUrl;
  if (!detail::isBlank(given.serverUrl)) {
    std::string_view url = trimSpace(given.serverUrl);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    // "/" alone leaves an empty address, which normalisation turns into the default.
    stored.serverUrl = std::string(url);
    if (detail::isBlank(stored.serverUrl)) stored.serverUrl = std::string(kDefaultServerUrl);
  }
  const std::string_view token = trimSpace(given.apiToken);
  if (!token.empty()) {
    stored.apiToken = std::string(token);
  } else if (clearToken || !sameOrigin(before, stored.serverUrl)) {
    stored.apiToken.clear();
  }
  if (given.exePaths) {
    if (!stored.exePaths) stored.exePaths.emplace();
    for (const auto& [tool, path] : *given.exePaths) {
      (*stored.exePaths)[tool] = std::string(trimSpace(path));
    }
  }
}

bool sendsInTheClear(std::string_view url) {
  url = trimSpace(url);
  if (const auto origin = parseOrigin(url)) {
    return origin->scheme == "http" && !isLoopbackHost(origin->host);
  }
  // An http address without a clear origin is refused by the transports; until it is changed
  // it warns as any other plain-http address does.
  std::string scheme;
  for (const char c : url.substr(0, 5)) scheme += lower(c);
  return scheme == "http:";
}

void approvePath(Settings& stored, Approval a) {
  a.path = std::string(trimSpace(a.path));
  if (a.path.empty()) return;
  std::erase_if(stored.approvedPaths, [&](const Approval& old) {
    return old.path == a.path && (old.tool == a.tool || old.renewalNeeded());
  });
  stored.approvedPaths.push_back(std::move(a));
}

void revokePath(Settings& stored, std::string_view path) {
  const std::string_view p = trimSpace(path);
  std::erase_if(stored.approvedPaths, [&](const Approval& a) { return a.path == p; });
}

const Approval* findApproval(const Settings& s, std::string_view path, std::string_view tool) {
  for (const Approval& a : s.approvedPaths) {
    if (a.path == path && a.tool == tool && !a.renewalNeeded()) return &a;
  }
  return nullptr;
}

}  // namespace orvanlink::settings
