// The host grammar: the input's first byte picks the tool (RDP, VNC, SSH), the rest is the
// target. Whatever is accepted holds only host, address and port characters, never starts
// with '-', reads as an address wherever it looks like one (checked against inet_pton, and
// against inet_aton, which reads the resolvers' older numeric forms), and
// comes back the same when written in its canonical form and read again. The SSH user name
// check and the address classes take any input too.

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "orvanlink/launcher/host.hpp"

using namespace orvanlink::launcher;

namespace {

bool allowedChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '%';
}

void checkAccepted(std::string_view kind, const HostTarget& t, std::string_view target) {
  if (t.host.empty()) fuzzsupport::broken("empty host accepted:", target);
  if (t.port == 0) fuzzsupport::broken("port 0 accepted:", target);
  if (t.host.front() == '-' || target.front() == '-') fuzzsupport::broken("leading '-':", target);
  if (!std::all_of(t.host.begin(), t.host.end(), allowedChar)) {
    fuzzsupport::broken("host holds other characters:", target);
  }
  for (char c : target) {
    if (!allowedChar(c) && c != '[' && c != ']' && c != '@') {
      fuzzsupport::broken("target holds other characters:", target);
    }
  }
  const std::string bare = t.host.substr(0, t.host.find('%'));
  const bool v6 = t.host.find(':') != std::string::npos;
  if (v6) {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &a6) != 1) {
      fuzzsupport::broken("IPv6 accepted that inet_pton refuses:", t.host);
    }
  } else {
    if (t.host.find('%') != std::string::npos) fuzzsupport::broken("zone on a name:", t.host);
    const bool numeric = std::all_of(t.host.begin(), t.host.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    in_addr a4{};
    if (numeric && ::inet_pton(AF_INET, t.host.c_str(), &a4) != 1) {
      fuzzsupport::broken("numeric host that is no IPv4 address:", t.host);
    }
    // The resolver's own reading of numbers (hexadecimal, octal, fewer parts) finds no other
    // address in a name.
    in_addr loose{};
    if (::inet_aton(t.host.c_str(), &loose) != 0 &&
        (::inet_pton(AF_INET, t.host.c_str(), &a4) != 1 || a4.s_addr != loose.s_addr)) {
      fuzzsupport::broken("a name the resolver reads as another address:", t.host);
    }
  }
  // The canonical form reads back as the same host and port.
  std::string canon = v6 ? "[" + t.host + "]" : t.host;
  canon += kind == "vnc" ? "::" : ":";
  canon += std::to_string(t.port);
  auto again = parseHostTarget(kind, canon);
  if (!again || again->host != t.host || again->port != t.port) {
    fuzzsupport::broken("canonical form reads differently:", canon);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzsupport::asText(data, size);
  if (input.empty()) return 0;
  static constexpr std::string_view kKinds[] = {"rdp", "vnc", "ssh"};
  const std::string_view kind = kKinds[static_cast<unsigned char>(input[0]) % 3];
  const std::string_view target = input.substr(1);

  if (auto t = parseHostTarget(kind, target)) {
    checkAccepted(kind, *t, target);
    if (kind != "ssh" && target.find('@') != std::string_view::npos) {
      fuzzsupport::broken("'@' outside SSH:", target);
    }
  }
  if (isSshUser(target)) {
    if (target.front() == '-') fuzzsupport::broken("user name starting with '-':", target);
    for (char c : target) {
      if ((!allowedChar(c) && c != '@') || c == ':' || c == '%') {
        fuzzsupport::broken("user name character:", target);
      }
    }
  }
  if (size >= 17) {
    const auto* b = reinterpret_cast<const unsigned char*>(data + 1);
    const AddressScope v4 = addressScope(b + 12, 4);
    unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::copy(b + 12, b + 16, mapped + 12);
    if (addressScope(mapped, 16) != v4) fuzzsupport::broken("mapped IPv4 classed differently");
    (void)addressScope(b, 16);
  }
  return 0;
}
