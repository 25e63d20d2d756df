// The WinHTTP transport against a small Winsock server on 127.0.0.1 inside the test.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winhttp.h>

#include "cert_problem.hpp"
#include "orvanlink/sync/client.hpp"
#include "orvanlink/sync/transport.hpp"

using namespace orvanlink;
using namespace orvanlink::sync;
using namespace std::chrono_literals;

namespace {

bool sendAll(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    const int n =
        ::send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One request per connection; what it answers depends on the path.
//   /ok     200 with a small JSON body      /big    200 with a 40 MiB body
//   /stall  headers and part of the body, then nothing until the client goes away
//   /api/   500 with a 30 MB page of many lines
class LoopbackServer {
 public:
  LoopbackServer() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    int len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::closesocket(listener_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::WSACleanup();
  }
  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  // Connections accepted so far, whether or not a request came on them.
  int connections() const { return connections_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      SOCKET c = ::accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      ++connections_;
      std::lock_guard l(mu_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(SOCKET c) {
    DWORD tmo = 10000;  // a client that neither sends nor closes is given up on
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tmo), sizeof tmo);
    std::string req;
    char buf[8192];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::closesocket(c);
        return;
      }
      req.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard l(mu_);
      requests_.push_back(req);
    }
    const std::string path =
        req.substr(req.find(' ') + 1, req.find(' ', req.find(' ') + 1) - req.find(' ') - 1);
    if (path.starts_with("/ok")) {
      const std::string body = R"({"devices":[]})";
      sendAll(c,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
              "Set-Cookie: session=abc\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    } else if (path.starts_with("/big")) {
      const size_t total = 40u << 20;
      std::string chunk(1 << 20, 'b');
      if (sendAll(c, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(total) + "\r\n\r\n")) {
        for (size_t sent = 0; sent < total && sendAll(c, chunk); sent += chunk.size()) {
        }
      }
    } else if (path.starts_with("/api/")) {
      const size_t total = 30'000'000;
      std::string chunk = "Gagal\t" + std::string(300, 'x') + "\r\n";
      while (chunk.size() < (1u << 20)) chunk += "Masukkan sandi Anda lagi di sini.\r\n";
      if (sendAll(c, "HTTP/1.1 500 Oops\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(total) + "\r\n\r\n")) {
        for (size_t sent = 0; sent < total; sent += chunk.size()) {
          if (!sendAll(c, std::string_view(chunk).substr(0, total - sent))) break;
        }
      }
    } else if (path.starts_with("/stall")) {
      sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
      // Until the client goes away or the server stops, looking at the stop flag now and then.
      DWORD shortWait = 100;
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&shortWait),
                   sizeof shortWait);
      for (;;) {
        const int n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) continue;
        if (n < 0 && ::WSAGetLastError() == WSAETIMEDOUT && !stop_) continue;
        break;
      }
    } else {
      sendAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::shutdown(c, SD_SEND);
    ::closesocket(c);
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

TEST(WinHttpTransport, GetSendsTheHeadersInOrderAndReadsTheBody) {
  LoopbackServer srv;
  auto t = newTransport();
  Request req{"GET",
              srv.url("/ok?q=a%20b"),
              {{"Authorization", "Bearer tok-1"}, {"X-Orvan-Agent", "test"}},
              std::nullopt,
              nullptr};
  auto r = t->roundTrip(req);
  ASSERT_TRUE(r) << r.error().error.text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"devices":[]})");
  EXPECT_FALSE(r->truncated);
  // A second request carries no cookie from the first answer.
  ASSERT_TRUE(t->roundTrip(req));
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("GET /ok?q=a%20b HTTP/1.1\r\n", 0), 0u) << seen[0];
  const size_t auth = seen[0].find("Authorization: Bearer tok-1\r\n");
  EXPECT_NE(auth, std::string::npos);
  EXPECT_LT(auth, seen[0].find("X-Orvan-Agent: test\r\n"));
  EXPECT_EQ(seen[1].find("Cookie:"), std::string::npos) << seen[1];

  auto missing = t->roundTrip({"POST", srv.url("/nope"), {}, std::string("{}"), nullptr});
  ASSERT_TRUE(missing) << missing.error().error.text();
  EXPECT_EQ(missing->status, 404);
}

TEST(WinHttpTransport, BadRequestsFailBeforeAnyExchange) {
  auto t = newTransport();
  for (const auto& url : {std::string("ftp://127.0.0.1/x"), std::string("not a url"),
                          std::string("http:///nohost"), std::string("")}) {
    auto r = t->roundTrip({"GET", url, {}, std::nullopt, nullptr});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, TransportError::Kind::Build) << url;
  }
  auto badMethod = t->roundTrip({"G T", "http://127.0.0.1:1/", {}, std::nullopt, nullptr});
  ASSERT_FALSE(badMethod);
  EXPECT_EQ(badMethod.error().kind, TransportError::Kind::Build);
  auto badHeader =
      t->roundTrip({"GET", "http://127.0.0.1:1/", {{"X", "a\r\nB: c"}}, std::nullopt, nullptr});
  ASSERT_FALSE(badHeader);
}

// Addresses that one URL parser reads as one server and another as a second host (WinHTTP's
// own reading of them is not the browser's or libcurl's) are refused before any connection.
TEST(WinHttpTransport, AddressesParsersReadDifferentlyAreRefusedBeforeAnyConnection) {
  LoopbackServer catalog, other;
  const std::string a = "127.0.0.1:" + std::to_string(catalog.port());
  const std::string b = "127.0.0.1:" + std::to_string(other.port());
  const std::string cases[] = {
      "http://" + a + "?@" + b + "/ok",
      "http://" + a + "#@" + b + "/ok",
      "http://" + b + "\\@" + a + "/ok",
      "http://user:pw@" + a + "/ok",
      "http://0x7f000001:" + std::to_string(catalog.port()) + "/ok",
      "http://127.1:" + std::to_string(catalog.port()) + "/ok",
  };
  auto t = newTransport();
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    auto r = t->roundTrip({"GET", url, {{"Authorization", "Bearer t"}}, std::nullopt, nullptr});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TransportError::Kind::Build);
    EXPECT_EQ(r.error().error.text().rfind("URL tidak valid \"", 0), 0u) << r.error().error.text();
    auto viaClient = Client(url, "t").syncDevices(CancelToken::create());
    ASSERT_FALSE(viaClient);
    EXPECT_EQ(viaClient.error().message.rfind("URL tidak valid \"", 0), 0u)
        << viaClient.error().message;
  }
  EXPECT_EQ(catalog.connections(), 0);
  EXPECT_EQ(other.connections(), 0);
  // The same servers, written plainly, are reached.
  ASSERT_TRUE(t->roundTrip({"GET", "HTTP://" + a + "/ok", {}, std::nullopt, nullptr}));
  ASSERT_TRUE(t->roundTrip({"GET", "http://" + b + "/ok?q=a@b", {}, std::nullopt, nullptr}));
  EXPECT_EQ(catalog.connections(), 1);
  EXPECT_EQ(other.connections(), 1);
}

TEST(WinHttpTransport, RefusedConnectionIsAnExchangeError) {
  int port = 0;
  {
    LoopbackServer srv;  // a port that was free a moment ago and is closed now
    port = srv.port();
  }
  auto r = newTransport()->roundTrip(
      {"GET", "http://127.0.0.1:" + std::to_string(port) + "/ok", {}, std::nullopt, nullptr});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TransportError::Kind::Exchange);
  EXPECT_EQ(r.error().error.code, 12029) << r.error().error.text();
}

TEST(WinHttpTransport, BodyIsCutAtTheLimit) {
  LoopbackServer srv;
  auto r = newTransport()->roundTrip({"GET", srv.url("/big"), {}, std::nullopt, nullptr});
  ASSERT_TRUE(r) << r.error().error.text();
  EXPECT_EQ(r->body.size(), kMaxBody);
  EXPECT_TRUE(r->truncated);
}

// An error answer with a huge page: only its start is read, and the client's error is the
// status and the start of the page on one line, cut short.
TEST(WinHttpTransport, ErrorPageIsReadOnlyAtItsStart) {
  LoopbackServer srv;
  auto r = newTransport()->roundTrip({"GET", srv.url("/api/x"), {}, std::nullopt, nullptr});
  ASSERT_TRUE(r) << r.error().error.text();
  EXPECT_EQ(r->status, 500);
  EXPECT_LE(r->body.size(), kMaxErrorBody);
  EXPECT_TRUE(r->truncated);

  auto e = Client(srv.url(""), "t").syncDevices(CancelToken::create());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "server 500: Gagal " + std::string(194, 'x'));
}

TEST(WinHttpTransport, CancellationAndTheWholeExchangeLimitAbandonAStalledAnswer) {
  LoopbackServer srv;
  {
    auto ctx = CancelToken::create();
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(300ms);
      ctx->cancel();
    });
    auto r = newTransport({15'000, kMaxBody})
                 ->roundTrip({"GET", srv.url("/stall"), {}, std::nullopt, ctx});
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TransportError::Kind::Exchange);
    EXPECT_EQ(r.error().error.text(), "permintaan dibatalkan");
  }
  {
    auto r = newTransport({800, kMaxBody})
                 ->roundTrip({"GET", srv.url("/stall"), {}, std::nullopt, nullptr});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.text(), "waktu permintaan habis");
  }
  auto pre = CancelToken::create();
  pre->cancel();
  auto r = newTransport()->roundTrip({"GET", srv.url("/ok"), {}, std::nullopt, pre});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.text(), "permintaan dibatalkan");
}

// A refused certificate says which kind of problem it is, from the error code or, for a bare
// "secure failure", from the flags of WinHTTP's notice.
TEST(WinHttpTransport, CertificateFailuresSayWhichProblem) {
  using detail::CertProblem;
  struct Case {
    DWORD err, flags;
    std::optional<CertProblem> want;
  };
  const Case cases[] = {
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, CertProblem::UnknownAuthority},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, CertProblem::NameMismatch},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, CertProblem::Expired},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       CertProblem::UnknownAuthority},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       CertProblem::NameMismatch},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       CertProblem::Expired},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, std::nullopt},
      {ERROR_WINHTTP_TIMEOUT, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.err) + "/" + std::to_string(c.flags));
    EXPECT_EQ(detail::winHttpCertProblem(c.err, c.flags), c.want);
  }
  EXPECT_EQ(detail::certProblemText(CertProblem::NameMismatch, "server.lan"),
            "sertifikat server bukan untuk nama \"server.lan\"");
}

// A request given up on leaves its handles to its own worker: requests right after it get their
// own answers whole, while the abandoned one is still stalled.
TEST(WinHttpTransport, RequestsAfterAnAbandonedOneGetTheirOwnAnswers) {
  LoopbackServer srv;
  auto stalled = newTransport({300, kMaxBody})
                     ->roundTrip({"GET", srv.url("/stall"), {}, std::nullopt, nullptr});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().error.text(), "waktu permintaan habis");
  for (int i = 0; i < 20; ++i) {
    auto r = newTransport()->roundTrip({"GET", srv.url("/ok"), {}, std::nullopt, nullptr});
    ASSERT_TRUE(r) << r.error().error.text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"devices":[]})");
  }
}

}  // namespace
