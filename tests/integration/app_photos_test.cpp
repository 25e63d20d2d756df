// Device photos fetched by the program for the page: the address rules, and the photos part
// against real servers on 127.0.0.1 (plain HTTP, and HTTPS with a private CA).

#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvanlink/settings/settings.hpp"
#include "photos.hpp"
#include "published.hpp"
#include "support/loopback.hpp"

namespace {

using namespace orvanlink;
namespace fs = std::filesystem;
using app::detail::photoAddress;

TEST(PhotoAddress, AnyHttpAddressRelativeOnesOnTheServer) {
  struct Case {
    std::string_view server, path;
    std::optional<std::string_view> address;  // nullopt: refused
  };
  const Case cases[] = {
      {"http://srv:8012", "photos/a.png", "http://srv:8012/photos/a.png"},
      {"http://srv:8012/api//", "/p/a.png", "http://srv:8012/api/p/a.png"},
      {"HTTP://Srv:8012", "HTTP://SRV:8012/x.png", "HTTP://SRV:8012/x.png"},
      {"https://srv", "https://srv/a b/é.png#frag", "https://srv/a%20b/%C3%A9.png"},
      // A relative path that looks like another host stays on the server.
      {"http://srv", "//evil.example/x.png", "http://srv//evil.example/x.png"},
      {"http://srv", "@evil.example/x.png", "http://srv/@evil.example/x.png"},
      // An absolute address on any host, port or scheme, with or without a server set.
      {"http://srv:8012", "http://cdn.example/x.png?v=2", "http://cdn.example/x.png?v=2"},
      {"http://srv:8012", "https://srv:8013/x@2x.png", "https://srv:8013/x@2x.png"},
      {"", "https://cdn.example/x.png", "https://cdn.example/x.png"},
      // What a parser could read as another host than the address seems to name.
      {"http://srv", "http://srv@evil.example/x.png", std::nullopt},
      {"http://srv", "http://srv?@evil.example/x.png", std::nullopt},
      {"http://srv", "http://evil.example\\@srv/x.png", std::nullopt},
      {"http://u@srv", "a.png", std::nullopt},
      {"http://srv", "http://0x7f000001/x.png", std::nullopt},
      // Files, shares, drives and other schemes.
      {"http://srv", "file:///etc/passwd", std::nullopt},
      {"http://srv", "FILE://srv/share/x.png", std::nullopt},
      {"http://srv", "\\\\srv\\share\\x.png", std::nullopt},
      {"http://srv", "photos\\a.png", std::nullopt},
      {"http://srv", "C:/photos/x.png", std::nullopt},
      {"http://srv", "ftp://srv/x.png", std::nullopt},
      {"http://srv", "data:image/png;base64,AAAA", std::nullopt},
      {"http://srv", "javascript:alert(1)", std::nullopt},
      // No address at all.
      {"", "photos/a.png", std::nullopt},
      {"http://srv", "", std::nullopt},
      {"http://srv", "a\r\nHost: evil.example", std::nullopt},
      {"ftp://srv", "a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = photoAddress(c.server, c.path);
    if (c.address) {
      ASSERT_TRUE(got) << c.server << " + " << c.path << ": " << got.error().message;
      EXPECT_EQ(*got, *c.address) << c.server << " + " << c.path;
    } else {
      EXPECT_FALSE(got) << c.server << " + " << c.path << " gave " << *got;
    }
  }
}

TEST(PhotoAddress, ImageTypesOnly) {
  EXPECT_EQ(app::detail::photoContentType("image/PNG; charset=x"), "image/png");
  EXPECT_EQ(app::detail::photoContentType(" image/svg+xml"), "image/svg+xml");
  for (const char* bad : {"text/html", "", "image/", "image/png2", "application/octet-stream",
                          "text/html;image/png"}) {
    EXPECT_FALSE(app::detail::photoContentType(bad)) << bad;
  }
}

// A photo server on 127.0.0.1 that counts what reaches it.
class PhotoServer {
 public:
  explicit PhotoServer(std::unique_ptr<httplib::Server> srv) : srv_(std::move(srv)) {
    srv_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      ++hits_;
      if (req.has_header("Authorization") || req.has_header("X-API-Key")) ++withCredentials_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    srv_->Get(R"(.*/p\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\x89PNG\r\n\x1a\n-small-", 15), "image/png");
    });
    srv_->Get(R"(.*/big\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(app::detail::kMaxPhotoBytes + 1, 'x'), "image/png");
    });
    srv_->Get(R"(.*/page\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<script>alert(1)</script>", "text/html");
    });
    srv_->Get(R"(.*/bytes\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("x", "application/octet-stream");
    });
    srv_->Get(R"(.*/moved\.png)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to"));
    });
    srv_->set_keep_alive_max_count(1);  // no idle connection for stop() to wait out
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~PhotoServer() {
    srv_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  int hits() const { return hits_; }
  int withCredentials() const { return withCredentials_; }

 private:
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> hits_{0};
  std::atomic<int> withCredentials_{0};
};

// What start-up publishes, with a settings store whose server is `serverUrl`.
struct Published : app::detail::Published {
  explicit Published(const std::string& serverUrl) {
    dir = fs::temp_directory_path() /
          ("orvanlink-photos-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::create_directories(dir);
    setDataDir(dir.string());
    auto loaded = settings::load(dir.string());
    EXPECT_TRUE(loaded.store);
    setStore(loaded.store);
    EXPECT_TRUE(loaded.store->update([&](settings::Settings& s) {
      s.serverUrl = serverUrl;
      s.apiToken = "rahasia-token";
    }));
    markSettingsTried();
  }
  ~Published() { fs::remove_all(dir); }
  fs::path dir;
  static inline int count = 0;
};

TEST(PhotosPart, FetchesImagesFromAnyAddressWithoutTheTokenWithinTheLimitsAndKeepsThem) {
  PhotoServer server(std::make_unique<httplib::Server>());
  PhotoServer other(std::make_unique<httplib::Server>());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string elsewhere = "127.0.0.1:" + std::to_string(other.port());
  Published pub(base + "/api/");
  app::detail::Photos photos(pub);

  auto ok = photos.get("/p.png");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->contentType, "image/png");
  EXPECT_EQ(ok->bytes, std::string("\x89PNG\r\n\x1a\n-small-", 15));
  // A photo on another host (the catalog names it) comes through the program as well.
  auto far = photos.get("http://" + elsewhere + "/kamera/p.png");
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_EQ(far->bytes, ok->bytes);
  EXPECT_EQ(other.hits(), 1);
  // Drawn again (the same address, relative or absolute): from memory, no server is asked
  // again.
  const int before = server.hits();
  ASSERT_TRUE(photos.get("p.png"));
  ASSERT_TRUE(photos.get(base + "/api/p.png"));
  ASSERT_TRUE(photos.get("http://" + elsewhere + "/kamera/p.png"));
  EXPECT_EQ(server.hits(), before);
  EXPECT_EQ(other.hits(), 1);

  struct Refused {
    std::string path;
    std::string_view error;
  };
  const Refused refused[] = {
      {"/big.png", "foto lebih besar dari 8 MB"},
      {"/page.png", "bukan gambar: \"text/html\""},
      {"/bytes.png", "bukan gambar: \"application/octet-stream\""},
      {"/missing.png", "server 404 untuk foto"},
      // A redirect is not followed, to the other server or anywhere.
      {"/moved.png?to=http://" + elsewhere + "/p.png", "server 302 untuk foto"},
      // Addresses that a parser could read as the other server are refused unasked.
      {base + "?@" + elsewhere + "/p.png", "alamat foto tidak valid"},
      {"http://" + elsewhere + "\\@" + base.substr(7) + "/p.png", "alamat foto tidak valid"},
      {"file:///etc/hostname", "alamat foto tidak valid"},
  };
  const int serverBefore = server.hits();
  for (const Refused& r : refused) {
    auto got = photos.get(r.path);
    ASSERT_FALSE(got) << r.path;
    EXPECT_EQ(got.error().message, r.error) << r.path;
  }
  EXPECT_EQ(server.hits(), serverBefore + 5) << "each refused address asked at most once";
  EXPECT_EQ(other.hits(), 1) << "a redirect or an unclear address never reaches it";
  EXPECT_EQ(server.withCredentials() + other.withCredentials(), 0)
      << "photos are fetched without the API token";
}

TEST(PhotosPart, ManyCardsAskAtOnce) {
  // As the shell's photo workers do: the same and other photos from several threads, while
  // the memory keeps and drops them.
  PhotoServer server(std::make_unique<httplib::Server>());
  Published pub("http://127.0.0.1:" + std::to_string(server.port()));
  app::detail::Photos photos(pub);
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (photos.get(i % 2 == 0 ? "p.png" : "p.png?n=" + std::to_string((t + i) % 5))) ++good;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), 120);
  EXPECT_LE(server.hits(), 6 * 20);
}

TEST(PhotosPart, AnHttpsServerWithAPrivateCaServesPhotosOnceItsCaIsTrusted) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvanlink-photos-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_TRUE(testsupport::makeLoopbackCertificate(dir));
  {
    PhotoServer server(std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(),
                                                            (dir / "key.pem").c_str()));
    Published pub("https://127.0.0.1:" + std::to_string(server.port()));
    app::detail::Photos photos(pub);

    ::unsetenv("ORVANLINK_CA_FILE");
    auto untrusted = photos.get("p.png");
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().message.find("tidak dikenal komputer ini"), std::string::npos)
        << untrusted.error().message;

    // The CA the catalog client trusts serves the photos too.
    ::setenv("ORVANLINK_CA_FILE", (dir / "cert.pem").c_str(), 1);
    auto trusted = photos.get("p.png");
    ::unsetenv("ORVANLINK_CA_FILE");
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->contentType, "image/png");
  }
  fs::remove_all(dir);
}

}  // namespace
