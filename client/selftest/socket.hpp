#pragma once
// The few socket calls the self-test's server needs, one file per platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvanlink/common/error.hpp"

namespace orvanlink::selftest::detail {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening TCP socket on 127.0.0.1 with a free port, and that port.
Result<std::pair<Socket, uint16_t>> listenLoopback();
// A connection that arrived within `ms`, or kNoSocket.
Socket acceptWithin(Socket listener, int ms);
// Up to `max` bytes that arrive within `ms` ("" at the end or on a time-out).
std::string receiveSome(Socket s, std::size_t max, int ms);
bool sendAll(Socket s, std::string_view data);
void closeSocket(Socket s);

}  // namespace orvanlink::selftest::detail
