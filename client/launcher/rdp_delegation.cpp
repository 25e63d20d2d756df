// The rule on saved credentials for servers that only NTLM authenticates (rdp_delegation.hpp).

#include "rdp_delegation.hpp"

#include "orvanlink/common/text.hpp"
#include "orvanlink/launcher/host.hpp"

namespace orvanlink::launcher {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// One entry of the policy's server list against the Remote Desktop service on `host`: the
// service ("TERMSRV" or "*") and the host ("*", "*.<domain>" or the name itself), without regard
// to case.
bool covers(std::string_view entry, std::string_view host) {
  entry = trimSpace(entry);
  const size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view service = entry.substr(0, slash), pattern = entry.substr(slash + 1);
  if (service != "*" && !equalNoCase(service, "TERMSRV")) return false;
  if (pattern == "*") return true;
  if (pattern.starts_with("*.")) return endsWithNoCase(host, pattern.substr(1));
  return equalNoCase(pattern, host);
}

bool isAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  // The grammar takes a name whose last label is all digits only as a dotted-quad address.
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  for (char c : last) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string ntlmOnlyDelegationNote(std::string_view host, const SavedCredentialDelegation& d) {
  if (!d.domainJoined) return {};
  const auto target = parseHostTarget("rdp", host);
  if (!target || !isAddress(target->host)) return {};
  if (d.ntlmOnlyAllowed) {
    for (const std::string& entry : d.ntlmOnlyServers) {
      if (covers(entry, target->host)) return {};
    }
  }
  return "PC ini anggota domain: Windows tidak menyerahkan password tersimpan ke " +
         std::string(target->host) +
         " (server yang hanya dapat diautentikasi dengan NTLM), jadi Remote Desktop akan meminta "
         "password. Administrator dapat mengizinkannya dengan kebijakan \"Allow delegating saved "
         "credentials with NTLM-only server authentication\" untuk TERMSRV/" +
         std::string(target->host) + ".";
}

}  // namespace orvanlink::launcher
