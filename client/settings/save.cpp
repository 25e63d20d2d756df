// What SaveSettings, ApprovePath and RevokePath do to the stored record, and the white-space
// rules they use.

#include <algorithm>
#include <optional>

#include "orvanlink/common/loopback.hpp"
#include "orvanlink/common/text.hpp"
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

// "scheme://host:port" in lower case with the scheme's port filled in; nullopt for a text that
// is not an http or https address.
std::optional<std::string> originKey(std::string_view url) {
  url = trimSpace(url);
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (const char c : url.substr(0, sep)) scheme += lower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last ':' outside an IPv6 literal's brackets.
  const size_t close = authority.rfind(']');
  size_t colon = authority.rfind(':');
  if (close != std::string_view::npos && colon != std::string_view::npos && colon < close) {
    colon = std::string_view::npos;
  }
  std::string_view host = authority.substr(0, colon);
  std::string_view port =
      colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  std::string key = scheme + "://";
  for (const char c : host) key += lower(c);
  key += ':';
  key += port;
  return key;
}

}  // namespace

bool sameOrigin(std::string_view a, std::string_view b) {
  const auto ka = originKey(a);
  const auto kb = originKey(b);
  if (ka && kb) return *ka == *kb;
  return !ka && !kb && trimSpace(a) == trimSpace(b);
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
  const std::optional<std::string> key = originKey(url);
  if (!key || !key->starts_with("http://")) return false;
  const std::string_view rest = std::string_view(*key).substr(7);
  return !isLoopbackHost(rest.substr(0, rest.rfind(':')));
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
