#include "orvanlink/launcher/host.hpp"

#include <algorithm>

namespace orvanlink::launcher {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// A part the system's resolvers read as a number of an address: decimal (or octal, with a
// leading zero) digits, or hexadecimal digits after "0x" (none at all reads as 0).
bool resolverNumber(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    return std::all_of(s.begin() + 2, s.end(), isHex);
  }
  return allDigits(s);
}

// Up to five decimal digits.
std::optional<uint32_t> number(std::string_view s) {
  if (!allDigits(s) || s.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint32_t>(c - '0');
  return n;
}

std::optional<uint16_t> portNumber(std::string_view s) {
  auto n = number(s);
  if (!n || *n == 0 || *n > 65535) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

bool isIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  for (;;) {
    size_t j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    const std::string_view part = s.substr(i, j - i);
    // A leading zero would be octal to some resolvers.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (*number(part) > 255) return false;
    ++parts;
    if (j == s.size()) return parts == 4;
    if (s[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
}

// Groups of one to four hex digits separated by single colons; the last may be an IPv4
// address (two groups) when `v4Tail`. An empty text is no groups.
bool hexGroups(std::string_view s, bool v4Tail, int& count) {
  count = 0;
  if (s.empty()) return true;
  size_t i = 0;
  for (;;) {
    const size_t j = s.find(':', i);
    const std::string_view g = s.substr(i, j == std::string_view::npos ? s.npos : j - i);
    if (j == std::string_view::npos && v4Tail && g.find('.') != std::string_view::npos) {
      count += 2;
      return isIPv4(g);
    }
    if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), isHex)) return false;
    ++count;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

bool isIPv6Address(std::string_view s) {
  const size_t gap = s.find("::");
  int head = 0, tail = 0;
  if (gap == std::string_view::npos) return hexGroups(s, true, head) && head == 8;
  if (s.find("::", gap + 1) != std::string_view::npos) return false;
  return hexGroups(s.substr(0, gap), false, head) && hexGroups(s.substr(gap + 2), true, tail) &&
         head + tail <= 7;
}

// An IPv6 address with an optional zone ("%eth0").
bool isIPv6(std::string_view s) {
  const size_t pct = s.find('%');
  if (pct == std::string_view::npos) return isIPv6Address(s);
  const std::string_view zone = s.substr(pct + 1);
  return isIPv6Address(s.substr(0, pct)) && !zone.empty() && zone.size() <= 64 &&
         std::all_of(zone.begin(), zone.end(),
                     [](char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  std::string_view last;
  for (size_t i = 0;;) {
    const size_t j = h.find('.', i);
    const std::string_view label = h.substr(i, j == std::string_view::npos ? h.npos : j - i);
    if (label.empty() || label.size() > 63 || label.front() == '-') return false;
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return isAlnum(c) || c == '-' || c == '_'; })) {
      return false;
    }
    last = label;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // Resolvers read numeric forms as addresses ("10.1", "2130706433", "0x7f000001",
  // "0x7f.0.0.0x1" are all 127.0.0.1 or another address): only the dotted quad of decimals
  // is taken as one.
  return !resolverNumber(last) || isIPv4(h);
}

uint16_t defaultPort(std::string_view kind) {
  if (kind == "rdp") return 3389;
  if (kind == "vnc") return 5900;
  return 22;
}

Error badHost(std::string_view kind) {
  if (kind == "vnc") {
    return Error(
        "host VNC tidak valid: gunakan nama host, alamat IPv4 atau alamat IPv6 dalam kurung "
        "siku, dengan :display atau ::port bila perlu");
  }
  std::string name = kind == "rdp" ? "RDP" : "SSH";
  return Error("host " + name +
               " tidak valid: gunakan nama host, alamat IPv4 atau alamat IPv6, dengan :port bila "
               "perlu (IPv6 dengan port dalam kurung siku: [alamat]:port)");
}

}  // namespace

bool isSshUser(std::string_view user) {
  return !user.empty() && user.front() != '-' && user.size() <= 256 &&
         std::all_of(user.begin(), user.end(), [](char c) {
           return isAlnum(c) || c == '.' || c == '_' || c == '@' || c == '-';
         });
}

Result<HostTarget> parseHostTarget(std::string_view kind, std::string_view target) {
  if (kind != "rdp" && kind != "vnc" && kind != "ssh") {
    return fail("jenis alat ini tidak memakai host");
  }
  std::string_view t = target;
  if (kind == "ssh") {
    if (const size_t at = t.rfind('@'); at != std::string_view::npos) {
      if (!isSshUser(t.substr(0, at))) {
        return fail(
            "nama pengguna SSH di depan host tidak valid: hanya huruf, angka dan . _ @ -, dan "
            "tidak boleh diawali '-'");
      }
      t = t.substr(at + 1);
    }
  }
  HostTarget out;
  out.port = defaultPort(kind);
  std::string_view host, rest;
  if (t.starts_with('[')) {
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return std::unexpected(badHost(kind));
    host = t.substr(1, close - 1);
    if (!isIPv6(host)) return std::unexpected(badHost(kind));
    rest = t.substr(close + 1);
  } else if (kind != "vnc" && std::count(t.begin(), t.end(), ':') > 1) {
    // A bare IPv6 address; its port, if any, needs brackets.
    if (!isIPv6(t)) return std::unexpected(badHost(kind));
    host = t;
  } else {
    const size_t colon = t.find(':');
    host = t.substr(0, colon);
    if (colon != std::string_view::npos) rest = t.substr(colon);
    if (!isHostName(host)) return std::unexpected(badHost(kind));
  }
  if (!rest.empty()) {
    std::optional<uint16_t> port;
    if (kind == "vnc" && rest.starts_with("::")) {
      port = portNumber(rest.substr(2));
    } else if (rest.starts_with(':')) {
      const std::string_view n = rest.substr(1);
      auto display = number(n);
      port = kind == "vnc" && display && *display < 100 ? static_cast<uint16_t>(5900 + *display)
                                                        : portNumber(n);
    }
    if (!port) return std::unexpected(badHost(kind));
    out.port = *port;
  }
  out.host = std::string(host);
  return out;
}

AddressScope addressScope(const unsigned char* b, std::size_t size) {
  if (size == 4) {
    if (b[0] == 127) return AddressScope::Loopback;
    if (b[0] == 169 && b[1] == 254) return AddressScope::LinkLocal;
    if ((b[0] & 0xF0) == 0xE0) return AddressScope::Multicast;
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return AddressScope::Broadcast;
    if (b[0] == 0) return AddressScope::Unspecified;  // "this network", reaches this machine
    return AddressScope::Ordinary;
  }
  if (size != 16) return AddressScope::Unspecified;
  const bool zeroHead = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; });
  // An IPv4 address mapped into IPv6 is that IPv4 address.
  if (zeroHead && b[10] == 0xFF && b[11] == 0xFF) return addressScope(b + 12, 4);
  if (zeroHead && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0) {
    if (b[15] == 1) return AddressScope::Loopback;
    if (b[15] == 0) return AddressScope::Unspecified;
  }
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressScope::LinkLocal;
  if (b[0] == 0xFF) return AddressScope::Multicast;
  return AddressScope::Ordinary;
}

}  // namespace orvanlink::launcher
