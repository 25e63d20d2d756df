// The bridge host over HTTP: the token and origin checks, calls, the page with its shim (only
// for the page opened through the one-time address), an event over server-sent events,
// CloseWindow ending the host, and where it keeps its data without APPDATA.

#include <httplib.h>

#include <sys/stat.h>

#include <condition_variable>

#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

constexpr const char* kToken = "uji-token-123";

// The one-time page address of the host's first line ("... (page: /?k=...)"), or "".
std::string pagePathOf(const std::string& line) {
  const std::string mark = "(page: ";
  const size_t at = line.find(mark);
  if (at == std::string::npos || line.back() != ')') return "";
  return line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
}

// The limits line for core files in /proc/<pid>/limits: "Max core file size  <soft> <hard> ...".
std::string coreLimits(pid_t pid) {
  std::istringstream in(readText("/proc/" + std::to_string(pid) + "/limits"));
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("Max core file size", 0) == 0) {
      std::istringstream fields(l.substr(18));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

class BridgeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<Env>("orvanlink-bridge-host");
    demo_ = std::make_unique<DemoServer>(env_->root() / "demo");
    ASSERT_TRUE(demo_->ok());
    const fs::path data = env_->freshDataDir();
    fs::create_directories(data);
    tool_ = env_->root() / "tool.exe";
    const std::string server = serverUrl_.empty() ? demo_->url() : serverUrl_;
    fs::copy_file(fs::path(binDir()) / "orvanlink-test-recorder", tool_);
    std::string settings =
        settingsFile(server, DemoServer::kToken, "{}", approvalsJson({{tool_, "custom"}}));
    if (!user_.empty())
      settings.insert(settings.size() - 1, ", \"logged_in_user\": " + quote(user_));
    writeText(data / "settings.json", settings);
    ::setenv("ORVANLINK_RECORD_DIR", "", 1);
    ::setenv("ORVANLINK_BRIDGE_TOKEN", kToken, 1);
    auto [pid, line] = spawnAndReadLine({binDir() + "/orvanlink-bridge-host"});
    pid_ = pid;
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = std::stoi(line.substr(prefix.size()));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    pagePath_ = pagePathOf(line);
    ASSERT_EQ(pagePath_.rfind("/?k=", 0), 0u) << line;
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

  std::string serverUrl_;  // the catalog server the host uses; the demo server when empty
  std::string user_;       // signed in at start when not empty
  std::unique_ptr<Env> env_;
  std::unique_ptr<DemoServer> demo_;
  fs::path tool_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string origin_;
  std::string pagePath_;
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
  // Only the event stream takes it in the address; everywhere else it is the header or nothing.
  const std::string inQuery = std::string("?token=") + kToken;
  auto queryCall = client().Post(("/call/Version" + inQuery).c_str(), "[]", "application/json");
  ASSERT_TRUE(queryCall);
  EXPECT_EQ(queryCall->status, 401);
  auto queryState = client().Get(("/__bridge/state" + inQuery).c_str());
  ASSERT_TRUE(queryState);
  EXPECT_EQ(queryState->status, 401);
}

TEST_F(BridgeHost, RunsWithoutCoreDumps) {
  // The host holds the same secrets as the program and hardens itself the same way at start.
  EXPECT_EQ(coreLimits(pid_), "0 0");
}

TEST_F(BridgeHost, AnswersCallsAndServesThePageWithItsShim) {
  // Signed out: no sync and no catalog.
  for (const char* m : {"Sync", "GetCategories"}) {
    EXPECT_EQ(post(m, "[]")->body, R"({"error":"Belum login. Silakan login terlebih dahulu."})")
        << m;
  }
  // The host's start-up reads the settings in the background; until then a sign-in is refused.
  std::string signedIn;
  ASSERT_TRUE(eventually([&] {
    auto answer = post("Login", R"(["demo","demo123"])");
    signedIn = answer ? answer->body : "";
    return signedIn == R"({"result":{"ok":true,"username":"demo"}})";
  })) << signedIn;
  auto r = post("Sync", "[]");
  EXPECT_EQ(parsed(r->body)["result"]["devices"].GetInt64(), 71) << r->body;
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
  EXPECT_FALSE(page->has_header("Set-Cookie"));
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

TEST_F(BridgeHost, GivesTheShimWithItsTokenOnlyToThePageOpenedThroughTheOneTimeAddress) {
  // Any local client can reach the port: without the page's cookie, no token, whatever
  // browser headers it claims.
  for (const httplib::Headers& h :
       {httplib::Headers{}, httplib::Headers{{"Sec-Fetch-Site", "same-origin"}}}) {
    auto shim = client().Get("/__bridge/shim.js", h);
    ASSERT_TRUE(shim);
    EXPECT_EQ(shim->status, 403);
    EXPECT_EQ(shim->body.find(kToken), std::string::npos);
  }
  auto wrongKey = client().Get("/?k=0000");
  ASSERT_TRUE(wrongKey);
  EXPECT_FALSE(wrongKey->has_header("Set-Cookie"));

  auto page = client().Get(pagePath_.c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string setCookie = page->get_header_value("Set-Cookie");
  const std::string name = "orvanlink_bridge_" + std::to_string(port_) + "=";
  ASSERT_EQ(setCookie.rfind(name, 0), 0u) << setCookie;
  EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  auto shim = client().Get("/__bridge/shim.js", {{"Cookie", "andere=1; " + cookie}});
  ASSERT_TRUE(shim);
  EXPECT_EQ(shim->status, 200);
  EXPECT_NE(shim->body.find(std::string("'") + kToken + "'"), std::string::npos);
  EXPECT_EQ(shim->body.find("__ORVANLINK_BRIDGE_TOKEN__"), std::string::npos);
  auto crossSite =
      client().Get("/__bridge/shim.js", {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(crossSite->status, 403);
  auto otherValue = client().Get("/__bridge/shim.js", {{"Cookie", name + "0000"}});
  EXPECT_EQ(otherValue->status, 403);

  // The address admits one page only.
  auto again = client().Get(pagePath_.c_str());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_header("Set-Cookie"));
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
  auto r = post("Login", R"(["demo","demo123"])");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->body, R"({"result":{"ok":true,"username":"demo"}})");
  r = post("Launch",
           R"(["d1", "Server A", "Custom", "10.1.1.1", "", "", )" + quote(tool_.string()) + "]");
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

TEST(BridgeHostStart, WithoutAppDataWorksInAPrivateTemporaryFolderAndRemovesIt) {
  Env env("orvanlink-bridge-host-noappdata");
  const fs::path tmp = env.root() / "tmp";
  fs::create_directories(tmp);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::unsetenv("APPDATA");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("ORVANLINK_BRIDGE_TOKEN", kToken, 1);
  auto [pid, line] = spawnAndReadLine({binDir() + "/orvanlink-bridge-host"});
  if (oldTmp) {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_GT(pid, 0);
  const std::string prefix = "listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const int port = std::stoi(line.substr(prefix.size()));

  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(tmp)) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::lstat(made[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // What the page saves lands in that folder; the user's own data folder stays untouched.
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(10, 0);
  // (Settings are ready once the host's start-up has read them.)
  std::string answer;
  EXPECT_TRUE(eventually([&] {
    auto saved =
        cli.Post("/call/SaveSettings", {{"X-Bridge-Token", kToken}},
                 R"([{"server_url": "http://127.0.0.1:9", "api_token": "t"}])", "application/json");
    answer = saved ? saved->body : "";
    return answer == R"({"result":null})";
  })) << answer;
  EXPECT_TRUE(fs::exists(made[0] / "OrvanLink" / "settings.json"));
  EXPECT_FALSE(fs::exists(env.root() / "home" / ".config" / "orvanlink"));

  // Stopped as the tests stop it, the host removes the folder on its way out.
  ::kill(pid, SIGTERM);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(made[0]));
}

}  // namespace

// A catalog server that holds every sync until the test lets it answer.
class BridgeHostSlowServer : public BridgeHost {
 protected:
  void SetUp() override {
    slow_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    slow_.Get("/api/v1/sync/devices", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait_for(lock, 15s, [this] { return released_; });
      res.set_content(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"),
                      "application/json");
    });
    const int port = slow_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    listener_ = std::thread([this] { slow_.listen_after_bind(); });
    serverUrl_ = "http://127.0.0.1:" + std::to_string(port);
    user_ = "demo";  // a sync is the signed-in user's
    BridgeHost::SetUp();
  }
  void TearDown() override {
    release();
    for (auto& t : callers_) t.join();
    BridgeHost::TearDown();
    slow_.stop();
    if (listener_.joinable()) listener_.join();
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

  httplib::Server slow_;
  std::thread listener_;
  std::vector<std::thread> callers_;
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
};

TEST_F(BridgeHostSlowServer, WindowOperationsAnswerWhileEveryWorkerWaitsOnASlowSync) {
  // Start-up has published the settings once the status names the slow server.
  ASSERT_TRUE(eventually([&] {
    auto r = post("Status", "[]");
    return r && r->body.find(serverUrl_) != std::string::npos;
  }));
  constexpr int kSyncs = 10;
  std::vector<std::string> synced(kSyncs);
  for (int i = 0; i < kSyncs; ++i) {
    callers_.emplace_back([this, &synced, i] {
      httplib::Client cli("127.0.0.1", port_);
      cli.set_read_timeout(30, 0);
      auto r = cli.Post("/call/Sync", {{"X-Bridge-Token", kToken}}, "[]", "application/json");
      synced[static_cast<size_t>(i)] = r ? r->body : "no answer";
    });
  }
  // Every worker is inside a sync the server holds; the rest of the syncs wait for one.
  ASSERT_TRUE(eventually([&] { return arrived() >= 3; })) << arrived();

  // Were the window operations queued behind the syncs, these would wait until the server
  // answers, which it does only after them.
  for (const char* method : {"MinimiseWindow", "ToggleMaximise", "IsMaximised"}) {
    auto r = post(method, "[]");
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 200) << method;
    EXPECT_TRUE(parsed(r->body).HasMember("result")) << method << ": " << r->body;
  }
  auto state = client().Get("/__bridge/state", {{"X-Bridge-Token", kToken}});
  ASSERT_TRUE(state);
  EXPECT_EQ(parsed(state->body)["minimise_calls"].GetInt(), 1);
  // The calls run on a few workers, not a thread each: at most three syncs from calls, and
  // start-up's own, have reached the server.
  EXPECT_LE(arrived(), 4);

  release();
  for (auto& t : callers_) t.join();
  callers_.clear();
  for (const auto& body : synced) {
    EXPECT_TRUE(body.starts_with(R"({"result":)")) << body;
  }
}
