// The bridge host over HTTP: the token and origin checks, calls, the page with its shim, an
// event over server-sent events, and CloseWindow ending the host.

#include <httplib.h>

#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

constexpr const char* kToken = "uji-token-123";

class BridgeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<Env>("orvanlink-bridge-host");
    demo_ = std::make_unique<DemoServer>(env_->root() / "demo");
    ASSERT_TRUE(demo_->ok());
    const fs::path data = env_->freshDataDir();
    fs::create_directories(data);
    tool_ = env_->root() / "tool.exe";
    writeText(data / "settings.json", settingsFile(demo_->url(), DemoServer::kToken, "{}",
                                                   "[" + quote(tool_.string()) + "]"));
    fs::copy_file(fs::path(binDir()) / "orvanlink-test-recorder", tool_);
    ::setenv("ORVANLINK_RECORD_DIR", "", 1);
    ::setenv("ORVANLINK_BRIDGE_TOKEN", kToken, 1);
    auto [pid, line] = spawnAndReadLine({binDir() + "/orvanlink-bridge-host"});
    pid_ = pid;
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = std::stoi(line.substr(prefix.size()));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override { stopChild(pid_); }

  httplib::Client client() {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(10, 0);
    return cli;
  }
  httplib::Result post(const std::string& method, const std::string& body,
                       httplib::Headers headers = {{"X-Bridge-Token", kToken}}) {
    return client().Post(("/call/" + method).c_str(), headers, body, "application/json");
  }

  std::unique_ptr<Env> env_;
  std::unique_ptr<DemoServer> demo_;
  fs::path tool_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string origin_;
};

TEST_F(BridgeHost, ChecksTokenAndOriginOnEveryCall) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"X-Bridge-Token", "uji-token-12"}}, 401},
      {"foreign origin", {{"X-Bridge-Token", kToken}, {"Origin", "http://evil.test"}}, 403},
      {"own port, other host", {{"X-Bridge-Token", kToken}, {"Origin", "http://127.0.0.2:1"}}, 403},
      {"own origin", {{"X-Bridge-Token", kToken}, {"Origin", origin_}}, 200},
      {"no origin", {{"X-Bridge-Token", kToken}}, 200},
  };
  for (const auto& tc : cases) {
    auto r = post("Version", "[]", tc.headers);
    ASSERT_TRUE(r) << tc.name;
    EXPECT_EQ(r->status, tc.status) << tc.name;
    if (tc.status == 200) {
      EXPECT_EQ(r->body, R"({"result":"1.0.0"})") << tc.name;
    } else {
      EXPECT_TRUE(parsed(r->body).HasMember("error")) << tc.name;
    }
  }
  // A foreign host name (a rebound DNS name) is refused too.
  auto rebound = client().Post("/call/Version", {{"X-Bridge-Token", kToken}, {"Host", "evil.test"}},
                               "[]", "application/json");
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  // The event stream wants the token as well.
  auto events = client().Get("/events?token=falsch");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
}

TEST_F(BridgeHost, AnswersCallsAndServesThePageWithItsShim) {
  auto r = post("Sync", "[]");
  ASSERT_TRUE(r);
  EXPECT_EQ(parsed(r->body)["result"]["devices"].GetInt64(), 71);
  r = post("GetCategories", "[]");
  EXPECT_EQ(parsed(r->body)["result"].Size(), 6u);
  r = post("Login", R"(["demo"])");
  EXPECT_EQ(r->body, R"({"error":"Login membutuhkan 2 argumen, diterima 1"})");
  r = post("TestExePath", R"(["   "])");
  EXPECT_EQ(r->body, R"({"error":"path kosong"})");
  r = post("TidakAda", "[]");
  EXPECT_EQ(r->status, 404);

  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const size_t head = page->body.find("<head>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(page->body.substr(head, 47), "<head><script src=\"/__bridge/shim.js\"></script>");
  auto shim = client().Get("/__bridge/shim.js");
  ASSERT_TRUE(shim);
  EXPECT_NE(shim->body.find(std::string("'") + kToken + "'"), std::string::npos);
  EXPECT_EQ(shim->body.find("__ORVANLINK_BRIDGE_TOKEN__"), std::string::npos);
  auto crossSite = client().Get("/__bridge/shim.js", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(crossSite->status, 403);
  auto script = client().Get("/assets/app.js");
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->get_header_value("Content-Type").find("javascript"), std::string::npos);
  for (const char* bad :
       {"/../CMakeLists.txt", "/assets/../../README.md", "/%2e%2e/x", "/tidak-ada.html"}) {
    auto res = client().Get(bad);
    ASSERT_TRUE(res) << bad;
    EXPECT_EQ(res->status, 404) << bad;
  }
}

TEST_F(BridgeHost, CarriesEventsAndWindowStateAndClosesOnCloseWindow) {
  // The deferred maximise of start-up shows in the recorded window state.
  EXPECT_TRUE(eventually([&] {
    auto r = post("IsMaximised", "[]");
    return r && r->body == R"({"result":true})";
  }));

  std::mutex mu;
  std::string received;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(10, 0);
    cli.Get((std::string("/events?token=") + kToken).c_str(), [&](const char* data, size_t len) {
      std::lock_guard lock(mu);
      received.append(data, len);
      return !stop.load();
    });
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return received.find(": connected") != std::string::npos;
  }));
  auto r = post("Launch", R"(["d1", "Server A", "Custom", "10.1.1.1", "", "", )" +
                              quote(tool_.string()) + "]");
  ASSERT_TRUE(r);
  const auto res = parsed(r->body);
  ASSERT_TRUE(res.HasMember("result")) << r->body;
  const std::string expected =
      "event: app:process\ndata: {\"action\":\"start\",\"app\":\"tool.exe\","
      "\"device\":\"Server A\",\"pid\":" +
      std::to_string(res["result"]["pid"].GetInt64()) + "}\n\n";
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return received.find(expected) != std::string::npos;
  })) << received;
  stop = true;

  r = post("CloseWindow", "[]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":null})");
  int status = -1;
  ASSERT_TRUE(eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }));
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  reader.join();
}

TEST(BridgeHostStart, RefusesToStartWithoutAToken) {
  ::unsetenv("ORVANLINK_BRIDGE_TOKEN");
  auto [pid, line] = spawnAndReadLine({binDir() + "/orvanlink-bridge-host"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(line, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  ::setenv("ORVANLINK_BRIDGE_TOKEN", kToken, 1);
  auto [pid2, line2] =
      spawnAndReadLine({binDir() + "/orvanlink-bridge-host", "--listen", "0.0.0.0:0"});
  EXPECT_EQ(line2, "");
  ::waitpid(pid2, &status, 0);
  EXPECT_NE(WEXITSTATUS(status), 0);
}

}  // namespace
