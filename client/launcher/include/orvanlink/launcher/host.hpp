#pragma once
// The one grammar for what a host-based tool (Remote Desktop, VNC, SSH) is pointed at: host
// names, addresses and ports as the launchers hand them over and the reachability checks
// contact them, and the SSH user name. Anything outside it never reaches a tool, since tools
// read such text as options, parameters, configuration files or network paths.
//
//   host       name | IPv4 | "[" IPv6 "]"         (RDP and SSH also take a bare IPv6)
//   name       labels of ASCII letters, digits, '-' and '_' joined by '.'; no label empty or
//              starting with '-', at most 253 characters; a name whose last label is a number
//              as resolvers read one (digits, or hexadecimal digits after "0x") must be a
//              dotted-quad IPv4 address (so "10.1", "0x7f000001" or "0x7f.0.0.0x1" never reach
//              a resolver that would read them as some other address)
//   IPv4       four decimal parts 0-255 without leading zeros (which some resolvers read as
//              octal)
//   IPv6       RFC 4291 text form (one "::" at most, an IPv4 tail allowed), an optional zone
//              "%name" of letters, digits, '-', '_', '.'
//   RDP, SSH   host [":" port]                    port 1-65535
//   VNC        host [":" display | "::" port]     display 0-99 is port 5900 + display; a
//                                                  larger number is the port itself
//   SSH        also [user "@"] before the host    user as isSshUser
//
// Default ports: RDP 3389, VNC 5900, SSH 22.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::launcher {

// Where a host-based tool connects.
struct HostTarget {
  std::string host;   // a name or an address; IPv6 without brackets, its zone kept
  uint16_t port = 0;  // the one the target names, else the tool's default
};

// The target of a host-based tool ("rdp", "vnc" or "ssh", the canonical keys) read with the
// grammar above, or an Indonesian error that names the tool and the accepted forms. Any other
// kind is an error too.
Result<HostTarget> parseHostTarget(std::string_view kind, std::string_view target);

// An SSH user name: ASCII letters, digits and "._@-", not empty and not starting with '-'.
bool isSshUser(std::string_view user);

// What an address (4 bytes IPv4, 16 bytes IPv6, network order) is, for the reachability
// checks, which only contact hosts elsewhere on the network.
enum class AddressScope { Ordinary, Loopback, LinkLocal, Multicast, Broadcast, Unspecified };
AddressScope addressScope(const unsigned char* bytes, std::size_t size);

}  // namespace orvanlink::launcher
