// The WinHTTP transport with a proxy configured for WinHTTP on this PC, as `netsh winhttp set
// proxy` does. A program of its own: WinHTTP reads that setting when a session opens, and the
// transport opens its one session at first use, so no other test may have used it before.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <winhttp.h>

#include "orvanlink/sync/client.hpp"
#include "orvanlink/sync/transport.hpp"

using namespace orvanlink;
using namespace orvanlink::sync;

namespace {

// A stand-in proxy on 127.0.0.1: counts the connections it accepts and answers each request
// with 502.
class CountingProxy {
 public:
  CountingProxy() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    int len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        SOCKET c = ::accept(listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        ++connections_;
        DWORD tmo = 5000;
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tmo), sizeof tmo);
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
          const int n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        const std::string answer =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(c, answer.data(), static_cast<int>(answer.size()), 0);
        ::shutdown(c, SD_SEND);
        ::closesocket(c);
      }
    });
  }
  ~CountingProxy() {
    ::closesocket(listener_);
    acceptor_.join();
    ::WSACleanup();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
};

// One request to a server elsewhere in a session of the given access type; the proxy, if the
// session takes one, answers it.
void askElsewhere(DWORD access) {
  HINTERNET s = ::WinHttpOpen(L"probe", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET c = s ? ::WinHttpConnect(s, L"katalog.invalid", 8012, 0) : nullptr;
  HINTERNET r = c ? ::WinHttpOpenRequest(c, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                  : nullptr;
  if (r != nullptr) {
    ::WinHttpSetTimeouts(r, 5000, 5000, 5000, 5000);
    if (::WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                             0)) {
      ::WinHttpReceiveResponse(r, nullptr);
    }
  }
  for (HINTERNET h : {r, c, s}) {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
}

// The program's requests go straight to the host they name (here: a name that never
// resolves), and the proxy sees no connection. A session that asks for the default proxy shows
// the setting is in force.
TEST(WinHttpProxy, ConnectsDirectlyWhateverProxyWindowsNames) {
  CountingProxy proxy;
  WINHTTP_PROXY_INFO before{};
  ASSERT_TRUE(::WinHttpGetDefaultProxyConfiguration(&before));
  std::wstring name = L"127.0.0.1:" + std::to_wstring(proxy.port());
  WINHTTP_PROXY_INFO named{WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.data(), nullptr};
  ASSERT_TRUE(::WinHttpSetDefaultProxyConfiguration(&named)) << ::GetLastError();

  askElsewhere(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
  const int throughProxy = proxy.connections();
  // The transport's session opens here, with the proxy configured.
  auto viaTransport = newTransport()->roundTrip(
      {"GET", "http://katalog.invalid:8012/api/v1/sync/devices", {}, std::nullopt, nullptr});
  auto viaClient = Client("https://katalog.invalid", "t").syncDevices(CancelToken::create());
  const int afterOurs = proxy.connections();

  ::WinHttpSetDefaultProxyConfiguration(&before);
  for (LPWSTR text : {before.lpszProxy, before.lpszProxyBypass}) {
    if (text != nullptr) ::GlobalFree(text);
  }

  ASSERT_EQ(throughProxy, 1) << "the configured proxy is not in force; nothing is shown";
  ASSERT_FALSE(viaTransport);
  EXPECT_EQ(viaTransport.error().error.code, ERROR_WINHTTP_NAME_NOT_RESOLVED)
      << viaTransport.error().error.text();
  ASSERT_FALSE(viaClient);
  EXPECT_EQ(viaClient.error().code, ERROR_WINHTTP_NAME_NOT_RESOLVED) << viaClient.error().message;
  EXPECT_EQ(afterOurs, throughProxy) << "the program went through the proxy";
}

}  // namespace
