// What runs and what answers: GetProcesses follows real children started through Launch, and
// CheckReachability checks catalog hosts with real TCP connections on 127.0.0.1 (a listening
// port, a closed port) or, for hosts that never answer, through App's connector seam.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <set>

#include "reach.hpp"
#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

// A TCP socket on 127.0.0.1: listening, or bound and closed again (a port nobody listens on).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listening) {
      ::listen(fd_, 16);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

models::ServerRemote remote(std::string id, std::string type, std::string target) {
  models::ServerRemote r;
  r.id = std::move(id);
  r.appType = std::move(type);
  r.remoteId = std::move(target);
  return r;
}

models::ServerDevice device(std::string id, std::vector<models::ServerRemote> remotes) {
  models::ServerDevice d;
  d.id = std::move(id);
  d.name = "Perangkat " + d.id;
  d.remotes = std::move(remotes);
  return d;
}

// The connector seam: records every host:port it is asked for, counts the tries in flight, and
// holds each try until the gate opens (or, for `silent` hosts, until the try's limit).
class Connector {
 public:
  bool connect(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    asked_.push_back(host + ":" + std::to_string(port));
    limits_.push_back(limit);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    cv_.notify_all();
    if (host == silent) {
      cv_.wait_for(lock, limit, [] { return false; });
    } else {
      cv_.wait(lock, [&] { return open_; });
    }
    --inFlight_;
    ++finished_;
    cv_.notify_all();
    return host != silent && port % 2 == 0;  // even ports answer
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitInFlight(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return inFlight_ == n; });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::chrono::milliseconds> limits() {
    std::lock_guard lock(mu_);
    return limits_;
  }
  int maxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }
  int finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

  std::string silent = "10.255.255.1";

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> asked_;
  std::vector<std::chrono::milliseconds> limits_;
  int inFlight_ = 0, maxInFlight_ = 0, finished_ = 0;
  bool open_ = false;
};

class AppSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new Env("orvanlink-app-sessions");
    tools_ = env_->root() / "tools";
    fs::create_directories(tools_);
    const fs::path recorder = fs::path(binDir()) / "orvanlink-test-recorder";
    for (const char* n : {"long.exe", "short.exe"}) fs::copy_file(recorder, tools_ / n);
    // Set once, before any thread exists.
    ::setenv("ORVANLINK_RECORD_DIR", "", 1);
    ::setenv("ORVANLINK_RECORD_SLEEP_MS", "long.exe=60000,short.exe=300,0", 1);
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void TearDown() override {
    table_.clear();
    app_.reset();
    for (int64_t pid : tracker_->list()) tracker_->kill(pid);
  }

  using ConnectorSetter = std::function<void(app::App&)>;

  // An App with settings (ping_timeout_ms `pingMs`, which no check may act on), started with
  // a recording window.
  void start(int pingMs = 2000, const ConnectorSetter& setConnector = {}) {
    const fs::path data = env_->freshDataDir();
    fs::create_directories(data);
    const std::string approved =
        approvalsJson({{tools_ / "long.exe", "custom"}, {tools_ / "short.exe", "custom"}});
    std::string s = settingsFile("http://127.0.0.1:9", "t", "{}", approved);
    s.insert(s.size() - 1, ", \"ping_timeout_ms\": " + std::to_string(pingMs));
    writeText(data / "settings.json", s);
    app_ = std::make_shared<app::App>(tracker_);
    app_->setClock([this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(nowSeconds_.load()));
    });
    if (setConnector) setConnector(*app_);
    table_ = app::bindMethods(app_);
    app_->startup(ctx_);
    markSignedIn(*app_);
  }
  void install(std::vector<models::ServerDevice> devices) {
    models::SyncPayload p;
    p.devices = std::move(devices);
    app_->applyPayload(std::move(p));
  }

  // The answer of CheckReachability for the ids, as "device/entry=state" in answer order.
  std::vector<std::string> check(const std::string& idsJson) {
    auto r = call(table_, "CheckReachability", "[" + idsJson + "]");
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::string> out;
    if (!r.ok) return out;
    const auto doc = parsed(r.json);
    for (const auto& e : doc.GetArray()) {
      const std::string state = e["state"].GetString();
      const std::string at = e["checked_at"].GetString();
      EXPECT_EQ(at.empty(), state == "checking" || state == "unknown") << r.json;
      out.push_back(std::string(e["device_id"].GetString()) + "/" + e["entry_id"].GetString() +
                    "=" + state);
    }
    return out;
  }

  // app:reach events until `n` have come (at most 10 s), as "device/entry=state", sorted.
  std::vector<std::string> reachEvents(size_t n) {
    eventually([&] {
      for (auto& e : ctx_->takeEvents()) {
        if (e.name != "app:reach") continue;
        const auto doc = parsed(e.data);
        EXPECT_EQ(std::string(doc["checked_at"].GetString()),
                  "2026-12-16T04:05:" + std::to_string(10 + secondsMoved_) + "Z");
        events_.push_back(std::string(doc["device_id"].GetString()) + "/" +
                          doc["entry_id"].GetString() + "=" + doc["state"].GetString());
      }
      return events_.size() >= n;
    });
    std::vector<std::string> out = std::exchange(events_, {});
    std::sort(out.begin(), out.end());
    return out;
  }

  void moveClock(int seconds) {
    secondsMoved_ += seconds;
    nowSeconds_ += seconds;
  }

  static inline Env* env_ = nullptr;
  static inline fs::path tools_;
  std::shared_ptr<launcher::ProcessTracker> tracker_ = std::make_shared<launcher::ProcessTracker>();
  std::shared_ptr<FakeWindow> ctx_ = std::make_shared<FakeWindow>();
  std::shared_ptr<app::App> app_;
  shell::MethodTable table_;
  std::atomic<int64_t> nowSeconds_{1797393910};  // 2026-12-16T04:05:10Z
  int secondsMoved_ = 0;
  std::vector<std::string> events_;
};

TEST(ReachEndpoint, TargetsReadAsTheToolsReadThem) {
  struct Case {
    const char* kind;
    const char* target;
    const char* host;  // nullptr: no endpoint
    uint16_t port;
  };
  const Case cases[] = {
      {"rdp", "10.0.0.5", "10.0.0.5", 3389},
      {"rdp", "server.lan:3390", "server.lan", 3390},
      {"rdp", "[fe80::1]:3391", "fe80::1", 3391},
      {"rdp", "[fe80::1]", "fe80::1", 3389},
      {"rdp", "fe80::1", "fe80::1", 3389},
      {"ssh", "10.0.0.5", "10.0.0.5", 22},
      {"ssh", "admin@10.0.0.5:2222", "10.0.0.5", 2222},
      {"vnc", "10.0.0.5", "10.0.0.5", 5900},
      {"vnc", "10.0.0.5:1", "10.0.0.5", 5901},
      {"vnc", "10.0.0.5:0", "10.0.0.5", 5900},
      {"vnc", "10.0.0.5:5905", "10.0.0.5", 5905},
      {"vnc", "10.0.0.5::99", "10.0.0.5", 99},
      {"vnc", "[::1]:2", "::1", 5902},
      {"vnc", "[::1]::6000", "::1", 6000},
      {"rdp", "host:0", nullptr, 0},
      {"rdp", "host:65536", nullptr, 0},
      {"rdp", "host:", nullptr, 0},
      {"rdp", "host:x", nullptr, 0},
      {"rdp", "", nullptr, 0},
      {"rdp", "a/b", nullptr, 0},
      {"rdp", "user@host", nullptr, 0},
      {"rdp", "[fe80::1", nullptr, 0},
      {"rdp", "[host]:1", nullptr, 0},
      {"rdp", "[::1]x", nullptr, 0},
      {"ssh", "-oProxyCommand=x", nullptr, 0},
      {"anydesk", "123456789", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.target);
    const auto ep = app::detail::endpointOf(c.kind, c.target);
    ASSERT_EQ(ep.has_value(), c.host != nullptr);
    if (!ep) continue;
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->port, c.port);
  }
}

TEST(ReachConnect, ARealConnectionToAListeningAndAClosedPort) {
  LoopbackPort open(true), closed(false);
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(app::detail::tcpAnswers("127.0.0.1", open.port(), 2s, cancel));
  EXPECT_TRUE(app::detail::tcpAnswers("localhost", open.port(), 2s, cancel));
  EXPECT_FALSE(app::detail::tcpAnswers("127.0.0.1", closed.port(), 2s, cancel));
  EXPECT_FALSE(app::detail::tcpAnswers("no-such-host.invalid", open.port(), 2s, cancel));
  // A lookup is waited for only within the check's time: with none left, none starts.
  EXPECT_EQ(app::detail::resolveWithin("localhost", open.port(),
                                       std::chrono::steady_clock::now() - 1ms, cancel),
            nullptr);
  EXPECT_NE(app::detail::resolveWithin("localhost", open.port(),
                                       std::chrono::steady_clock::now() + 5s, cancel),
            nullptr);
  cancel = true;
  EXPECT_FALSE(app::detail::tcpAnswers("127.0.0.1", open.port(), 2s, cancel));
  EXPECT_EQ(app::detail::resolveWithin("localhost", open.port(),
                                       std::chrono::steady_clock::now() + 5s, cancel),
            nullptr);
}

// Outside test runs a check never contacts this machine, whatever names it (a listener on
// 127.0.0.1 answers "0.0.0.0" and the IPv4-mapped form too), nor a link-local, multicast or
// broadcast address. Its own CTest entry runs it without ORVANLINK_REACH_LOOPBACK_ONLY.
TEST(ReachPolicy, NeverThisMachineLinkLocalOrMulticast) {
  if (app::detail::loopbackOnly()) GTEST_SKIP() << "needs ORVANLINK_REACH_LOOPBACK_ONLY unset";
  LoopbackPort open(true);
  std::atomic<bool> cancel{false};
  for (const char* host :
       {"127.0.0.1", "127.0.0.2", "localhost", "0.0.0.0", "::ffff:127.0.0.1", "::1",
        "169.254.10.20", "fe80::1", "224.0.0.1", "ff02::1", "255.255.255.255"}) {
    EXPECT_FALSE(app::detail::tcpAnswers(host, open.port(), 2s, cancel)) << host;
  }
}

// Real sockets through the bound method: the answer comes at once, each check ends with an
// event, and a second question within the time a result is kept gets the result itself.
TEST_F(AppSessions, ReachabilityOfLoopbackHostsArrivesAsEventsAndIsKept) {
  LoopbackPort open(true), closed(false);
  start();
  const std::string up = "127.0.0.1:" + std::to_string(open.port());
  const std::string down = "127.0.0.1::" + std::to_string(closed.port());  // VNC's port form
  install({device("d1", {remote("r1", "Remote Desktop", up), remote("r2", "vnc", down),
                         remote("r3", "anydesk", "123456789"), remote("r4", "custom", up),
                         remote("r5", "ssh", "-oProxyCommand=x"), remote("r6", "rdp", "a\tb")}),
           device("d2", {remote("r1", "ssh", "localhost:" + std::to_string(open.port()))})});

  EXPECT_EQ(check(R"(["d1","nope","d2","d1"])"),
            (std::vector<std::string>{"d1/r1=checking", "d1/r2=checking", "d1/r5=unknown",
                                      "d1/r6=unknown", "d2/r1=checking"}));
  EXPECT_EQ(reachEvents(3), (std::vector<std::string>{"d1/r1=up", "d1/r2=down", "d2/r1=up"}));
  moveClock(29);
  EXPECT_EQ(check(R"(["d2","d1"])"), (std::vector<std::string>{"d2/r1=up", "d1/r1=up", "d1/r2=down",
                                                               "d1/r5=unknown", "d1/r6=unknown"}));
  EXPECT_EQ(check("[]"), std::vector<std::string>{});
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ctx_->takeEvents().empty());

  // Too many devices at once.
  std::string many = "[";
  for (int i = 0; i <= 200; ++i)
    many += std::string(i ? "," : "") + "\"d" + std::to_string(i) + "\"";
  auto r = call(table_, "CheckReachability", "[" + many + "]]");
  EXPECT_EQ(r.error, "CheckReachability menerima paling banyak 200 perangkat, diterima 201");
}

// Through the seam: hosts that fail the launcher's checks are never tried, a host that never
// answers is "down" once its limit has passed (the fixed one, whatever ping_timeout_ms says),
// results are kept 30 s by the App's clock, and an endpoint shared by several entries is tried
// once.
TEST_F(AppSessions, ReachabilityThroughTheSeamKeepsResultsAndSkipsRefusedHosts) {
  auto conn = std::make_shared<Connector>();
  start(200, [conn](app::App& a) {
    a.setReachConnector([conn](const std::string& h, uint16_t p, std::chrono::milliseconds l) {
      return conn->connect(h, p, l);
    });
  });
  install({device("d1", {remote("r1", "rdp", "10.255.255.1"), remote("r2", "rdp", "-x"),
                         remote("r3", "ssh", "a b"), remote("r4", "vnc", "h\x7f"),
                         remote("r5", "rdp", "10.0.0.7:3390")}),
           device("d2", {remote("r1", "rdp", "10.0.0.7:3390")})});
  EXPECT_EQ(check(R"(["d1","d2"])"),
            (std::vector<std::string>{"d1/r1=checking", "d1/r2=unknown", "d1/r3=unknown",
                                      "d1/r4=unknown", "d1/r5=checking", "d2/r1=checking"}));
  conn->open();
  EXPECT_EQ(reachEvents(3), (std::vector<std::string>{"d1/r1=down", "d1/r5=up", "d2/r1=up"}));
  auto asked = conn->asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"10.0.0.7:3390", "10.255.255.1:3389"}));
  for (auto limit : conn->limits()) EXPECT_EQ(limit, app::kReachLimit);

  moveClock(29);
  EXPECT_EQ(check(R"(["d2"])"), std::vector<std::string>{"d2/r1=up"});
  EXPECT_EQ(conn->asked().size(), 2u);
  moveClock(1);  // 30 s old: tried again
  EXPECT_EQ(check(R"(["d2"])"), std::vector<std::string>{"d2/r1=checking"});
  EXPECT_EQ(reachEvents(1), std::vector<std::string>{"d2/r1=up"});
  EXPECT_EQ(conn->asked().size(), 3u);
}

TEST_F(AppSessions, AtMostEightChecksRunAtOnce) {
  auto conn = std::make_shared<Connector>();
  start(2000, [conn](app::App& a) {
    a.setReachConnector([conn](const std::string& h, uint16_t p, std::chrono::milliseconds l) {
      return conn->connect(h, p, l);
    });
  });
  std::vector<models::ServerDevice> devices;
  std::string ids = "[";
  for (int i = 0; i < 20; ++i) {
    const std::string id = "d" + std::to_string(i);
    devices.push_back(device(id, {remote("r", "rdp", "10.0.0.1:" + std::to_string(4000 + i))}));
    ids += std::string(i ? "," : "") + quote(id);
  }
  install(std::move(devices));
  EXPECT_EQ(check(ids + "]").size(), 20u);
  ASSERT_TRUE(conn->waitInFlight(8));
  std::this_thread::sleep_for(200ms);  // room for a ninth, were there one
  EXPECT_EQ(conn->maxInFlight(), 8);
  // Asked again meanwhile: still checking, nothing tried twice.
  EXPECT_EQ(check(R"(["d0","d19"])"),
            (std::vector<std::string>{"d0/r=checking", "d19/r=checking"}));
  conn->open();
  const auto events = reachEvents(20);
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.ends_with("=up"); }),
            10);
  EXPECT_EQ(conn->asked().size(), 20u);
  EXPECT_EQ(conn->maxInFlight(), 8);
}

// A check that hangs past its limit does not hold the App's end, and reports nothing after it.
TEST_F(AppSessions, TheEndDoesNotWaitForAHangingCheck) {
  auto conn = std::make_shared<Connector>();  // the gate stays shut: the try hangs
  start(200, [conn](app::App& a) {
    a.setReachConnector([conn](const std::string& h, uint16_t p, std::chrono::milliseconds l) {
      return conn->connect(h, p, l);
    });
  });
  install({device("d1", {remote("r1", "ssh", "10.0.0.9")})});
  EXPECT_EQ(check(R"(["d1"])"), std::vector<std::string>{"d1/r1=checking"});
  ASSERT_TRUE(conn->waitInFlight(1));
  std::atomic<bool> ended{false};
  std::thread end([&] {
    table_.clear();
    app_.reset();
    ended = true;
  });
  EXPECT_TRUE(eventually([&] { return ended.load(); }, 10s));
  EXPECT_EQ(conn->finished(), 0);  // still hanging when the App was gone
  end.join();
  conn->open();
  ASSERT_TRUE(eventually([&] { return conn->finished() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ctx_->takeEvents().empty());
}

// GetProcesses lists what Launch started while it runs, oldest first, and drops it when it
// exits or KillProcess ends it.
TEST_F(AppSessions, ProcessesFollowTheToolsThatRun) {
  start();
  auto launch = [&](const std::string& dev, const std::string& host, const std::string& exe) {
    auto r = call(table_, "Launch",
                  "[" + quote(dev) + ",\"Server " + dev + "\",\"Custom\"," + quote(host) +
                      ",\"u\",\"secret-pass\"," + quote((tools_ / exe).string()) + "]");
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? parsed(r.json)["pid"].GetInt64() : int64_t{0};
  };
  const int64_t first = launch("d1", " 10.0.0.5 ", "long.exe");
  moveClock(1);
  const int64_t second = launch("d2", "10.0.0.6", "short.exe");
  auto list = call(table_, "GetProcesses");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(
      list.json,
      R"([{"pid":)" + std::to_string(first) +
          R"(,"app":"long.exe","app_type":"custom","device_id":"d1","device_name":"Server d1",)"
          R"("host":"10.0.0.5","started_at":"2026-12-16T04:05:10Z"},)"
          R"({"pid":)" +
          std::to_string(second) +
          R"(,"app":"short.exe","app_type":"custom","device_id":"d2",)"
          R"("device_name":"Server d2","host":"10.0.0.6","started_at":"2026-12-16T04:05:11Z"}])");
  EXPECT_EQ(list.json.find("secret"), std::string::npos);

  // The short one exits by itself.
  EXPECT_TRUE(eventually([&] {
    const auto doc = parsed(call(table_, "GetProcesses").json);
    return doc.Size() == 1 && doc[0]["pid"].GetInt64() == first;
  }));
  // KillProcess ends the other: gone from the list as soon as the call returns.
  ASSERT_EQ(call(table_, "KillProcess", "[" + std::to_string(first) + "]").json, "true");
  EXPECT_EQ(call(table_, "GetProcesses").json, "[]");
}

}  // namespace
