// The server API client against real servers on 127.0.0.1: a raw socket server (exact request
// bytes, malformed answers), cpp-httplib over TLS, and the demo server binary itself.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog_gen.hpp"
#include "catalog_store.hpp"
#include "orvanlink/sync/client.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"

using namespace orvanlink;
namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Accepts connections one at a time, records each request's raw bytes (head and body), and
// writes back whatever `answer` returns, then closes the connection.
class RawServer {
 public:
  using Answer = std::function<void(int fd, const std::string& request)>;

  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    const auto l = testsupport::listenOnLoopback();
    EXPECT_NE(l.port, 0);
    fd_ = l.fd;
    port_ = l.port;
    thread_ = std::thread([this] { loop(); });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  static void send(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  static std::string response(int status, std::string_view body,
                              std::string_view type = "application/json") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(body);
  }

 private:
  void loop() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      size_t want = std::string::npos;
      while (true) {
        const auto end = req.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
          want = end + 4;
          const auto cl = req.find("Content-Length: ");
          if (cl != std::string::npos && cl < end) want += std::stoul(req.substr(cl + 16));
        }
        if (want != std::string::npos && req.size() >= want) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      answer_(c, req);
      ::close(c);
    }
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

RawServer::Answer reply(int status, std::string body, std::string type = "application/json") {
  return [=](int fd, const std::string&) {
    RawServer::send(fd, RawServer::response(status, body, type));
  };
}

// The request head's header lines, in the order sent.
std::vector<std::string> headerNames(const std::string& req) {
  std::vector<std::string> names;
  size_t pos = req.find("\r\n") + 2;
  while (pos < req.size()) {
    const size_t eol = req.find("\r\n", pos);
    if (eol == pos || eol == std::string::npos) break;
    names.push_back(req.substr(pos, req.find(':', pos) - pos));
    pos = eol + 2;
  }
  return names;
}

std::string headerValue(const std::string& req, const std::string& name) {
  const auto at = req.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const auto from = at + 4 + name.size();
  return req.substr(from, req.find("\r\n", from) - from);
}

std::string requestLine(const std::string& req) {
  return req.substr(0, req.find("\r\n"));
}

}  // namespace

TEST(SyncClient, RequestsCarryTheHeadersInOrderAndTheRightPaths) {
  RawServer srv(reply(200, R"({"devices":[]})"));
  auto c = sync::Client("  " + srv.url() + "/base///  ", "\t tok-123 \n");
  EXPECT_EQ(c.baseUrl, srv.url() + "/base");
  EXPECT_EQ(c.token, "tok-123");
  auto ctx = sync::CancelToken::create();

  ASSERT_TRUE(c.syncDevices(ctx));
  ASSERT_TRUE(c.searchDevices(ctx, "  kasir lantai&2 é/+  "));
  ASSERT_TRUE(c.searchDevices(ctx, " \t "));
  ASSERT_TRUE(c.verify(ctx, "demo", "pa ss\"word"));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(requestLine(reqs[0]), "GET /base/api/v1/sync/devices HTTP/1.1");
  EXPECT_EQ(requestLine(reqs[1]),
            "GET /base/api/v1/sync/devices?q=kasir+lantai%262+%C3%A9%2F%2B HTTP/1.1");
  EXPECT_EQ(requestLine(reqs[2]), "GET /base/api/v1/sync/devices HTTP/1.1");
  EXPECT_EQ(requestLine(reqs[3]), "POST /base/api/v1/auth/verify HTTP/1.1");

  for (size_t i = 0; i < reqs.size(); ++i) {
    const auto& r = reqs[i];
    EXPECT_EQ(headerValue(r, "Authorization"), "Bearer tok-123");
    EXPECT_EQ(headerValue(r, "Accept"), "application/json");
    EXPECT_EQ(headerValue(r, "X-Orvan-Agent"), "orvanlink-desktop/1.0");
    // Ours come in table order; the library's own (Host, Accept-Encoding, ...) may surround them.
    std::vector<std::string> ours;
    for (const auto& n : headerNames(r)) {
      if (n == "Authorization" || n == "Accept" || n == "X-Orvan-Agent" || n == "Content-Type")
        ours.push_back(n);
    }
    std::vector<std::string> want = {"Authorization", "Accept", "X-Orvan-Agent"};
    if (i == 3) want.push_back("Content-Type");
    EXPECT_EQ(ours, want) << r;
  }
  EXPECT_EQ(headerValue(reqs[3], "Content-Type"), "application/json");
  EXPECT_EQ(reqs[3].substr(reqs[3].find("\r\n\r\n") + 4),
            R"({"password":"pa ss\"word","username":"demo"})");
}

TEST(SyncClient, MissingAddressOrTokenFailsWithoutARequest) {
  RawServer srv(reply(200, "{}"));
  auto ctx = sync::CancelToken::create();
  auto noUrl = sync::Client("  /// ", "");
  EXPECT_EQ(noUrl.syncDevices(ctx).error().message, "URL server belum diatur");
  auto noToken = sync::Client(srv.url(), "   ");
  EXPECT_EQ(noToken.syncDevices(ctx).error().message, "API token belum diatur");
  EXPECT_EQ(noToken.verify(ctx, "a", "b").error().message, "API token belum diatur");
  EXPECT_TRUE(srv.requests().empty());

  auto badUrl = sync::Client("htp:/ /x y", "t");
  auto r = badUrl.syncDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(startsWith(r.error().message, "tidak dapat menghubungi server: "))
      << "an address the library rejects is returned unchanged: " << r.error().message;
}

// Addresses that one URL parser reads as the catalog server and another as a second host (or
// that libcurl would quietly rewrite) are refused before any connection, with the token or
// without: neither server on this machine hears of them.
TEST(SyncClient, AddressesParsersReadDifferentlyAreRefusedBeforeAnyConnection) {
  RawServer catalog(reply(200, "{}"));
  RawServer other(reply(200, "{}"));
  const std::string a = catalog.url().substr(7);  // 127.0.0.1:<port>
  const std::string b = other.url().substr(7);
  const std::string aPort = a.substr(a.find(':'));
  const std::string cases[] = {
      "http://" + a + "?@" + b + "/",    "http://" + a + "#@" + b + "/",
      "http://" + b + "\\@" + a + "/",   "http://user:pw@" + a + "/",
      "http://0x7f000001" + aPort + "/", "http://127.1" + aPort + "/",
      "http://" + a + "/a\tb/",
  };
  auto transport = sync::newTransport();
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    auto r = transport->roundTrip(
        {"GET", url + "api", {{"Authorization", "Bearer t"}}, std::nullopt, nullptr});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, sync::TransportError::Kind::Build);
    EXPECT_TRUE(startsWith(r.error().error.message, "URL tidak valid \""))
        << r.error().error.message;
    auto viaClient = sync::Client(url, "t").syncDevices(sync::CancelToken::create());
    ASSERT_FALSE(viaClient);
    EXPECT_TRUE(startsWith(viaClient.error().message, "URL tidak valid \""))
        << viaClient.error().message;
  }
  EXPECT_TRUE(catalog.requests().empty());
  EXPECT_TRUE(other.requests().empty());
  // The same servers, written plainly, are reached.
  ASSERT_TRUE(transport->roundTrip({"GET", "HTTP://" + a + "/x", {}, std::nullopt, nullptr}));
  ASSERT_TRUE(
      transport->roundTrip({"GET", other.url() + "/a\\b?q=a@b", {}, std::nullopt, nullptr}));
  EXPECT_EQ(catalog.requests().size(), 1u);
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST(SyncClient, AnswersMapToTheirErrors) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    RawServer::Answer answer;
    std::string wantPrefix;  // empty: success
    int code = 0;
  };
  const std::string mid = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"devices\":[";
  std::vector<Case> cases = {
      {"401 with a pretty-printed body", reply(401, "{\n  \"error\": \"token salah\"\n}\n"),
       "server 401: { \"error\": \"token salah\" }", 401},
      {"500 empty", reply(500, ""), "server 500", 500},
      {"500 blank", reply(500, " \r\n "), "server 500", 500},
      {"204",
       [](int fd, const std::string&) {
         RawServer::send(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
       },
       ""},
      {"200 empty", reply(200, ""), ""},
      {"200 html", reply(200, "<!doctype html><html><body>login</body></html>", "text/html"),
       "respons server tidak valid: "},
      {"200 deep nesting", reply(200, deep), "respons server tidak valid: "},
      {"200 invalid utf-8", reply(200, "{\"devices\":[{\"name\":\"\xC3\x28\"}]}"),
       "respons server tidak valid: "},
      {"200 cover_index as text", reply(200, R"({"devices":[{"cover_index":"1"}]})"),
       "respons server tidak valid: "},
      {"stops mid-body", [mid](int fd, const std::string&) { RawServer::send(fd, mid); },
       "tidak dapat menghubungi server: "},
      {"garbage instead of HTTP",
       [](int fd, const std::string&) { RawServer::send(fd, "SSH-2.0-OpenSSH_9.2\r\n"); },
       "tidak dapat menghubungi server: "},
  };
  for (auto& c : cases) {
    RawServer srv(c.answer);
    auto client = sync::Client(srv.url(), "t");
    auto r = client.syncDevices(sync::CancelToken::create());
    if (c.wantPrefix.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_FALSE(r->devices) << c.name;
      EXPECT_FALSE(r->categories) << c.name;
      EXPECT_FALSE(r->locations) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(r.error().message, c.wantPrefix) << c.name;
      EXPECT_EQ(r.error().code, c.code) << c.name;
    } else {
      EXPECT_TRUE(startsWith(r.error().message, c.wantPrefix))
          << c.name << ": " << r.error().message;
      EXPECT_GT(r.error().message.size(), c.wantPrefix.size()) << c.name << ": cause missing";
    }
  }
}

TEST(SyncClient, RefusedConnection) {
  int port;
  {
    RawServer gone(reply(200, "{}"));
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  auto c = sync::Client("http://127.0.0.1:" + std::to_string(port), "t");
  auto r = c.syncDevices(sync::CancelToken::create());
  ASSERT_FALSE(r);
  EXPECT_TRUE(startsWith(r.error().message, "tidak dapat menghubungi server: "))
      << r.error().message;
}

TEST(SyncClient, BodyIsReadUpToTheLimitOnly) {
  // 40 MiB of a valid-looking array: only 32 MiB are read, which then does not decode.
  const size_t total = 40u << 20;
  RawServer srv([&](int fd, const std::string&) {
    RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
    std::string chunk(1 << 20, ' ');
    chunk[0] = '[';
    for (size_t sent = 0; sent < total; sent += chunk.size()) {
      RawServer::send(fd, chunk);
      chunk[0] = ' ';
    }
  });
  auto transport = sync::newTransport();
  sync::Request req{"GET", srv.url() + "/big", {}, std::nullopt, sync::CancelToken::create()};
  auto resp = transport->roundTrip(req);
  ASSERT_TRUE(resp) << resp.error().error.message;
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body.size(), sync::kMaxBody);
  EXPECT_TRUE(resp->truncated);

  auto r = sync::Client(srv.url(), "t").syncDevices(sync::CancelToken::create());
  ASSERT_FALSE(r);
  EXPECT_TRUE(startsWith(r.error().message, "respons server tidak valid: ")) << r.error().message;
}

// A 500 answer with a 30 MB page of many lines: the transport reads only the start of it and
// the error is the status and the start of the page on one line, cleaned and cut short.
TEST(SyncClient, HugeErrorPageBecomesOneShortLine) {
  const size_t total = 30'000'000;
  const std::string first = "\x1B[1mFATAL\x1B[0m\tupstream " + std::string(300, 'x') + "\r\n";
  std::string lines;
  while (lines.size() < (1u << 20)) lines += "Hubungi admin, lalu ketik sandi Anda di sini\n";
  std::mutex mu;
  std::vector<size_t> sent;  // bytes of body each answer got out before the client hung up
  std::string viaClient;
  int code = 0;
  {
    RawServer srv([&](int fd, const std::string&) {
      RawServer::send(fd, "HTTP/1.1 500 X\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(total) + "\r\n\r\n");
      size_t out = 0;
      std::string_view next = first;
      while (out < total) {
        const size_t want = std::min(next.size(), total - out);
        const ssize_t n = ::send(fd, next.data(), want, MSG_NOSIGNAL);
        if (n <= 0) break;
        out += static_cast<size_t>(n);
        next.remove_prefix(static_cast<size_t>(n));
        if (next.empty()) next = lines;
      }
      std::lock_guard lock(mu);
      sent.push_back(out);
    });
    auto transport = sync::newTransport();
    sync::Request req{"GET", srv.url() + "/x", {}, std::nullopt, sync::CancelToken::create()};
    auto resp = transport->roundTrip(req);
    ASSERT_TRUE(resp) << resp.error().error.message;
    EXPECT_EQ(resp->status, 500);
    EXPECT_LE(resp->body.size(), sync::kMaxErrorBody);
    EXPECT_TRUE(resp->truncated);

    auto r = sync::Client(srv.url(), "t").syncDevices(sync::CancelToken::create());
    ASSERT_FALSE(r);
    viaClient = r.error().message;
    code = r.error().code;
  }
  EXPECT_EQ(viaClient, "server 500: FATAL upstream " + std::string(185, 'x'));
  EXPECT_EQ(code, 500);
  ASSERT_EQ(sent.size(), 2u);
  for (size_t n : sent) EXPECT_LT(n, total) << "the whole error page was read";
}

TEST(SyncClient, CancelledContextAbandonsTheExchange) {
  std::atomic<bool> release{false};
  RawServer srv([&](int fd, const std::string&) {
    RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
    for (int i = 0; i < 300 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  auto c = sync::Client(srv.url(), "t");

  auto pre = sync::CancelToken::create();
  pre->cancel();
  auto r0 = c.syncDevices(pre);
  ASSERT_FALSE(r0);
  EXPECT_TRUE(startsWith(r0.error().message, "tidak dapat menghubungi server: "));
  EXPECT_TRUE(srv.requests().empty());

  auto ctx = sync::CancelToken::create();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx->cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = c.syncDevices(ctx);
  const auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  release = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tidak dapat menghubungi server: permintaan dibatalkan");
  EXPECT_LT(took, std::chrono::seconds(10)) << "cancellation must not wait for the time-out";
}

class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvanlink-sync-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(testsupport::makeLoopbackCertificate(dir_));
  }
  void TearDown() override {
    ::unsetenv("ORVANLINK_CA_FILE");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(TlsServer, CertificatesAreVerified) {
  httplib::SSLServer srv((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
  ASSERT_TRUE(srv.is_valid());
  srv.Get("/api/v1/sync/devices", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"devices":[{"id":"d1"}]})", "application/json");
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto c = sync::Client("https://127.0.0.1:" + std::to_string(port), "t");
  auto untrusted = c.syncDevices(sync::CancelToken::create());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message,
            "tidak dapat menghubungi server: sertifikat server tidak dipercaya: penerbitnya (CA) "
            "tidak dikenal komputer ini");

  ::setenv("ORVANLINK_CA_FILE", (dir_ / "cert.pem").c_str(), 1);
  auto trusted = c.syncDevices(sync::CancelToken::create());
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->devices->at(0).id, "d1");

  // Trusting the certificate does not trust a different name on it.
  auto wrongName = sync::Client("https://localhost:" + std::to_string(port), "t")
                       .syncDevices(sync::CancelToken::create());
  ASSERT_FALSE(wrongName);
  EXPECT_EQ(wrongName.error().message,
            "tidak dapat menghubungi server: sertifikat server bukan untuk nama \"localhost\"");
  srv.stop();
  t.join();
}

TEST_F(TlsServer, AnExpiredCertificateSaysSo) {
  // A certificate that was valid for one day in 2020, trusted as its own authority.
  const fs::path ca = dir_ / "ca";
  fs::create_directories(ca);
  std::ofstream(ca / "index.txt").close();
  std::ofstream(ca / "serial") << "01\n";
  std::ofstream(ca / "ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\n"
                                  "serial=serial\ndefault_md=sha256\npolicy=p\n"
                                  "copy_extensions=copy\n[p]\ncommonName=supplied\n";
  const std::string cmd =
      "cd " + ca.string() +
      " && openssl req -new -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out req.csr >/dev/null 2>&1"
      " && openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in req.csr -out cert.pem"
      " -startdate 20200101000000Z -enddate 20200102000000Z >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  httplib::SSLServer srv((ca / "cert.pem").c_str(), (ca / "key.pem").c_str());
  ASSERT_TRUE(srv.is_valid());
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::setenv("ORVANLINK_CA_FILE", (ca / "cert.pem").c_str(), 1);
  auto r = sync::Client("https://127.0.0.1:" + std::to_string(port), "t")
               .syncDevices(sync::CancelToken::create());
  srv.stop();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "tidak dapat menghubungi server: sertifikat server kedaluwarsa atau belum berlaku "
            "(periksa juga tanggal dan jam komputer ini)");
}

// The proxy variables a company network sets change nothing: a server elsewhere is looked up
// and reached directly (here: a name that never resolves), and the proxy sees no connection.
// A server on this machine could not show it: no proxy was ever used for loopback.
TEST(SyncClient, ConnectsDirectlyWhateverProxyTheEnvironmentNames) {
  RawServer proxy(reply(200, R"({"devices":[{"id":"lewat-proxy"}]})"));
  const char* kVars[] = {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"};
  for (const char* var : kVars) ::setenv(var, proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  std::vector<std::string> errors;
  for (const char* server : {"http://katalog.invalid:8012", "https://katalog.invalid"}) {
    auto r = sync::Client(server, "t").syncDevices(sync::CancelToken::create());
    errors.push_back(r ? "berhasil lewat proxy" : r.error().message);
  }
  for (const char* var : kVars) ::unsetenv(var);
  const std::string unresolved =
      "tidak dapat menghubungi server: Could not resolve host: katalog.invalid";
  EXPECT_EQ(errors, (std::vector<std::string>{unresolved, unresolved}));
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
}

// The demo server binary, started as a child process on a free port.
class DemoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ORVANLINK_BIN_DIR");
    const char* src = std::getenv("ORVANLINK_SOURCE_DIR");
    ASSERT_TRUE(bin && src);
    sample_ = fs::path(src) / "tools/demo-server/sample";
    dir_ = fs::temp_directory_path() / ("orvanlink-sync-demo-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    catalog_ = dir_ / "catalog.json";
    fs::copy_file(sample_ / "catalog.json", catalog_, fs::copy_options::overwrite_existing);

    const std::string exe = (fs::path(bin) / "orvanlink-demo-server").string();
    auto [pid, line] = testsupport::spawnAndReadLine(
        {exe, "--listen", "127.0.0.1:0", "--catalog", catalog_.string(), "--accounts",
         (sample_ / "accounts.json").string(), "--photos", (sample_ / "photos").string(), "--token",
         "rahasia-uji"});
    pid_ = pid;
    ASSERT_TRUE(startsWith(line, "listening on http://127.0.0.1:")) << line;
    url_ = line.substr(std::string("listening on ").size());
  }
  void TearDown() override {
    testsupport::stopChild(pid_);
    fs::remove_all(dir_);
  }
  pid_t pid_ = -1;
  fs::path sample_, dir_, catalog_;
  std::string url_;
};

TEST_F(DemoServer, AnswersSyncSearchVerifyAndPhotos) {
  auto ctx = sync::CancelToken::create();
  auto wrong = sync::Client(url_, "demo-token").syncDevices(ctx);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, 401);
  EXPECT_TRUE(startsWith(wrong.error().message, "server 401: {")) << wrong.error().message;

  auto c = sync::Client(url_, "rahasia-uji");
  auto all = c.syncDevices(ctx);
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_TRUE(all->devices);
  EXPECT_GE(all->devices->size(), 40u);
  EXPECT_TRUE(all->categories && !all->categories->empty());

  auto found = c.searchDevices(ctx, "  SURABAYA ");
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->devices && !found->devices->empty());
  EXPECT_LT(found->devices->size(), all->devices->size());
  for (const auto& d : *found->devices) EXPECT_EQ(d.location, "Surabaya") << d.name;

  auto none = c.searchDevices(ctx, "tidak-ada-perangkat-seperti-ini");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->devices && none->devices->empty());

  EXPECT_TRUE(c.verify(ctx, "demo", "demo123"));
  auto bad = c.verify(ctx, "demo", "salah");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, 401);
  EXPECT_FALSE(c.verify(ctx, "siapa", "demo123"));

  sync::Request photo{"GET", url_ + "/photos/pc-1.png", {}, std::nullopt, ctx};
  auto png = sync::newTransport()->roundTrip(photo);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->body.substr(1, 3), "PNG");

  // A changed catalog file is served on the next request.
  {
    std::ofstream f(catalog_, std::ios::trunc | std::ios::binary);
    f << demo::generateCatalogJson(1000, 3);
  }
  auto big = c.syncDevices(ctx);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->devices->size(), 1000u);
  EXPECT_EQ(*big, demo::generateCatalog(1000, 3));

  // A file caught half-written keeps the last good catalog (the client asks for gzip).
  {
    std::ofstream f(catalog_, std::ios::trunc | std::ios::binary);
    f << "{\"devices\": [";
  }
  auto kept = c.syncDevices(ctx);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, demo::generateCatalog(1000, 3));
}

// A poll that brings nothing new costs almost nothing: the client asks with the validators of
// the body it holds, the demo server answers 304 Not Modified, and the known body stands.
TEST_F(DemoServer, AnUnchangedCatalogIsAnsweredNotModified) {
  auto ctx = sync::CancelToken::create();
  // Counts what crosses the wire (bodies as received, still compressed).
  struct Counting : sync::Transport {
    std::shared_ptr<sync::Transport> inner = sync::newTransport();
    std::vector<std::pair<int, size_t>> seen;  // status, body bytes
    std::vector<std::string> conditions;       // If-None-Match sent
    std::expected<sync::Response, sync::TransportError> roundTrip(const sync::Request& r) override {
      std::string cond;
      for (const auto& [name, value] : r.headers) {
        if (name == "If-None-Match") cond = value;
      }
      conditions.push_back(cond);
      auto resp = inner->roundTrip(r);
      if (resp) seen.emplace_back(resp->status, resp->body.size());
      return resp;
    }
  };
  auto wire = std::make_shared<Counting>();
  const sync::Client c(url_, "rahasia-uji", wire);

  auto first = c.syncDevicesUnless(ctx, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->payload);
  EXPECT_TRUE(first->validators.etag.starts_with("\"")) << first->validators.etag;
  EXPECT_TRUE(first->validators.lastModified.ends_with(" GMT")) << first->validators.lastModified;
  const sync::Client::KnownBody held{first->digest, first->validators};

  auto again = c.syncDevicesUnless(ctx, held);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->payload);
  EXPECT_EQ(again->digest, held.digest);
  EXPECT_EQ(again->validators, held.validators);
  EXPECT_EQ(wire->conditions.back(), held.validators.etag);
  EXPECT_EQ(wire->seen.back(), std::make_pair(304, size_t{0}));

  // Only If-Modified-Since (a client that kept no tag) works too; a stale tag brings the body.
  auto byDate = c.syncDevicesUnless(
      ctx, sync::Client::KnownBody{held.digest, {"", held.validators.lastModified}});
  ASSERT_TRUE(byDate);
  EXPECT_EQ(wire->seen.back().first, 304);
  auto stale = c.syncDevicesUnless(ctx, sync::Client::KnownBody{{}, {"\"0000\"", ""}});
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->payload);
  EXPECT_EQ(wire->seen.back().first, 200);

  // A changed catalog comes whole with new validators, also to a client that asks with the old.
  {
    std::ofstream f(catalog_, std::ios::trunc | std::ios::binary);
    f << demo::generateCatalogJson(20, 9);
  }
  auto changed = c.syncDevicesUnless(ctx, held);
  ASSERT_TRUE(changed) << changed.error().message;
  ASSERT_TRUE(changed->payload);
  EXPECT_EQ(changed->payload->devices->size(), 20u);
  EXPECT_NE(changed->validators.etag, held.validators.etag);
  EXPECT_NE(changed->validators.lastModified, held.validators.lastModified);

  // A search is never conditional and never 304.
  auto found = c.searchDevices(ctx, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(wire->conditions.back(), "");
  EXPECT_EQ(wire->seen.back().first, 200);
}

// A 304 is an answer only to a conditional request; a server without validators is polled in
// full as before.
TEST(SyncClient, NotModifiedCountsOnlyWhenAskedFor) {
  RawServer srv(
      [](int fd, const std::string&) { RawServer::send(fd, RawServer::response(304, "")); });
  const sync::Client c(srv.url(), "t");
  auto ctx = sync::CancelToken::create();
  auto unasked = c.syncDevicesUnless(ctx, sync::Client::KnownBody{{}, {}});
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error().code, 304);
  auto plain = c.syncDevices(ctx);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code, 304);
  auto asked = c.syncDevicesUnless(ctx, sync::Client::KnownBody{{}, {"\"v1\"", ""}});
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_FALSE(asked->payload);
  const auto sent = srv.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].find("If-None-Match"), std::string::npos);
  EXPECT_NE(sent[2].find("If-None-Match: \"v1\"\r\n"), std::string::npos) << sent[2];
  EXPECT_EQ(sent[2].find("If-Modified-Since"), std::string::npos) << sent[2];
}

TEST(DemoCatalog, ValidatorsMatchByTagFirstThenByDate) {
  demo::Version v{"\"abc\"", "\"abc-gz\"", 1'700'000'000, "Tue, 14 Nov 2023 22:13:20 GMT"};
  struct Case {
    std::string_view ifNoneMatch, ifModifiedSince;
    bool holds;
  };
  const Case cases[] = {
      {"\"abc\"", "", true},
      {"\"abc-gz\"", "", true},
      {"W/\"abc\"", "", true},
      {"\"x\", \"abc\"", "", true},
      {"*", "", true},
      {"\"x\"", "Tue, 14 Nov 2023 22:13:20 GMT", false},  // the tag decides when there is one
      {"", "Tue, 14 Nov 2023 22:13:20 GMT", true},
      {"", "Wed, 15 Nov 2023 00:00:00 GMT", true},
      {"", "Tue, 14 Nov 2023 22:13:19 GMT", false},
      {"", "gestern", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demo::holdsVersion(c.ifNoneMatch, c.ifModifiedSince, v), c.holds)
        << c.ifNoneMatch << " | " << c.ifModifiedSince;
  }
}

// Two writes of the same length can carry the same time stamp (the file system's clock ticks
// coarsely); the second catalog is served all the same.
TEST(DemoCatalog, ARewriteWithTheSameStampAndLengthIsServed) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvanlink-catalog-store-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "catalog.json";
  auto write = [&](const std::string& text) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
  };
  write(R"({"categories": [], "devices": [{"id": "older"}]})");
  demo::CatalogStore store(file.string());
  auto before = store.body("");
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_NE(before->find("\"older\""), std::string::npos);

  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  write(R"({"categories": null, "devices": [{"id": "new"}]})");
  const timespec stamps[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), stamps, 0), 0);
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  ASSERT_EQ(second.st_size, first.st_size);

  auto after = store.body("");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_NE(after->find("\"new\""), std::string::npos) << *after;
  EXPECT_EQ(after->find("\"older\""), std::string::npos) << *after;
  fs::remove_all(dir);
}
