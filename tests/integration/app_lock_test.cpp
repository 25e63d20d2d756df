// The lock through the bound methods, against the demo server: the catalog methods refuse while
// locked, Unlock asks the server, wrong passwords in a row make the next try wait (on a test
// clock), and with the server gone a verifier kept in memory by this run decides. Nothing
// derived from the password reaches the disk, a start never locks (a restart ends a lock), a
// sign-out drops the catalog and a sync that answers after it brings nothing back, events tell
// a locked page nothing, and the API token never leaves the program except to the server it
// was given for.

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvanlink/protect/protect.hpp"
#include "orvanlink/protect/pwhash.hpp"
#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

constexpr const char* kRight = R"(["demo123"])";
constexpr const char* kWrong = R"(["demo124"])";
constexpr const char* kPassword = "demo123";

class LockIT : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    env_ = new Env("orvanlink-lock-it");
    demo_ = new DemoServer(env_->root() / "demo");
    // Set once, before any thread exists: the recorder stands in for a tool that keeps running.
    ::setenv("ORVANLINK_RECORD_SLEEP_MS", "60000", 1);
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete env_;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(demo_->ok());
    data_ = env_->freshDataDir();
  }

  // Starts an App on the test clock for the server at `url`; `extra` adds settings members.
  void start(const std::string& url, const std::string& extra = "") {
    fs::create_directories(data_);
    std::string s = settingsFile(url, DemoServer::kToken);
    if (!extra.empty()) s.insert(s.size() - 1, ", " + extra);
    writeText(data_ / "settings.json", s);
    restart();
  }
  // A new App on the same data folder, as the next run of the program.
  void restart() {
    app_ = std::make_shared<app::App>(tracker_);
    app_->setClock([this] { return now_; });
    table_ = app::bindMethods(app_);
    ctx_ = std::make_shared<FakeWindow>();
    app_->startup(ctx_);
  }
  void signIn() {
    auto r = c("Login", R"(["demo","demo123"])");
    ASSERT_TRUE(r.ok) << r.error;
  }

  Call c(const std::string& m, std::string_view args = "[]") { return call(table_, m, args); }
  std::string err(const std::string& m, std::string_view args = "[]") {
    auto r = c(m, args);
    EXPECT_FALSE(r.ok) << m << " succeeded: " << r.json;
    return r.error;
  }
  bool locked() { return c("IsLocked").json == "true"; }
  // Where earlier versions kept the password verifier.
  fs::path oldVerifier() const { return data_ / "unlock.dat"; }
  // cache.json once the App has written what it installed ("" when there is none).
  std::string cacheText() {
    EXPECT_TRUE(app_->flushCache());
    return fs::exists(data_ / "cache.json") ? readText(data_ / "cache.json") : "";
  }
  std::vector<std::string> deviceNames() {
    std::vector<std::string> names;
    const auto list = parsed(c("GetDevices").json);
    for (const auto& d : list.GetArray()) names.emplace_back(d["name"].GetString());
    return names;
  }

  static Env* env_;
  static DemoServer* demo_;
  fs::path data_;
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'800'000'000)};
  std::shared_ptr<launcher::ProcessTracker> tracker_ = std::make_shared<launcher::ProcessTracker>();
  std::shared_ptr<app::App> app_;
  shell::MethodTable table_;
  std::shared_ptr<FakeWindow> ctx_;
};

Env* LockIT::env_ = nullptr;
DemoServer* LockIT::demo_ = nullptr;

TEST_F(LockIT, CatalogMethodsRefuseUntilTheServerAcceptsThePassword) {
  start(demo_->url());
  signIn();
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_FALSE(locked());
  EXPECT_EQ(c("Lock").json, "null");
  EXPECT_TRUE(locked());

  const std::pair<const char*, const char*> guarded[] = {
      {"GetDevices", "[]"},
      {"GetCategories", "[]"},
      {"GetLocations", "[]"},
      {"Search", R"(["a"])"},
      {"LaunchEntry", R"(["d1","e1"])"},
      {"Launch", R"(["d1","x","anydesk","123","","pw",""])"},
      {"GetUserLists", "[]"},
      {"SetFavourite", R"(["d1",true])"},
      {"NoteLaunch", R"(["d1","e1"])"},
      {"CheckReachability", R"([["d1"]])"},
      {"GetProcesses", "[]"},
      // Only tracked tools can be ended, so this number never reaches a real process.
      {"KillProcess", "[999999999]"},
      {"GetSettings", "[]"},
      {"SaveSettings", R"([{"server_url":"http://127.0.0.1:9"}])"},
      {"ApprovePath", R"(["/bin/x","Custom"])"},
      {"RevokePath", R"(["/bin/x"])"},
  };
  for (const auto& [m, args] : guarded) EXPECT_EQ(err(m, args), "Aplikasi terkunci") << m;
  // What the lock screen needs still answers.
  for (const char* m :
       {"Status", "IsLoggedIn", "CurrentUser", "Version", "IsMaximised", "GetToolKinds"}) {
    EXPECT_TRUE(c(m).ok) << m;
  }

  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(err("Unlock", R"([""])"), "password wajib diisi");
  EXPECT_TRUE(locked());
  EXPECT_EQ(c("GetDevices").error, "Aplikasi terkunci");

  EXPECT_EQ(c("Unlock", kRight).json, "true");
  EXPECT_FALSE(locked());
  for (const auto& [m, args] : guarded) {
    EXPECT_NE(c(m, args).error, "Aplikasi terkunci") << m;
  }
  EXPECT_GT(parsed(c("GetDevices").json).Size(), 0u);
  // Nothing to unlock: no check at all.
  EXPECT_EQ(c("Unlock", kWrong).json, "true");

  // Signing out ends the lock.
  c("Lock");
  EXPECT_EQ(c("Logout").json, "null");
  EXPECT_FALSE(locked());
}

TEST_F(LockIT, WrongPasswordsInARowMakeTheNextTryWait) {
  start(demo_->url());
  signIn();
  c("Lock");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  // A success before the fifth wrong one starts the count again.
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  c("Lock");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(err("Unlock", kWrong), "Password salah");

  // During the wait even the right password is turned away unchecked, and not counted.
  EXPECT_EQ(err("Unlock", kRight), "Terlalu banyak percobaan. Coba lagi dalam 2 detik.");
  now_ += std::chrono::milliseconds(1500);
  EXPECT_EQ(err("Unlock", kRight), "Terlalu banyak percobaan. Coba lagi dalam 1 detik.");
  EXPECT_EQ(err("Unlock", kWrong), "Terlalu banyak percobaan. Coba lagi dalam 1 detik.");
  now_ += std::chrono::milliseconds(500);

  // Each further wrong password doubles the wait, up to five minutes.
  for (int wait : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    EXPECT_EQ(err("Unlock", kWrong), "Password salah");
    EXPECT_EQ(err("Unlock", kRight),
              "Terlalu banyak percobaan. Coba lagi dalam " + std::to_string(wait) + " detik.");
    now_ += std::chrono::seconds(wait);
  }
  EXPECT_TRUE(locked());
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  c("Lock");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");  // no wait after a success

  // Signing out forgets the count as well.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  c("Logout");
  signIn();
  c("Lock");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(c("Unlock", kRight).json, "true");
}

TEST_F(LockIT, WithoutTheServerTheVerifierOfThisRunDecides) {
  auto own = std::make_unique<DemoServer>(env_->root() / "own-demo");
  ASSERT_TRUE(own->ok());
  const std::string url = own->url();
  start(url);
  signIn();

  // The verifier is kept in memory only: no file of the data folder holds the password or
  // anything made from it.
  EXPECT_FALSE(fs::exists(oldVerifier()));
  for (const auto& e : fs::directory_iterator(data_)) {
    const std::string text = readText(e.path());
    EXPECT_EQ(text.find(kPassword), std::string::npos) << e.path();
    EXPECT_EQ(text.find("$argon2id$"), std::string::npos) << e.path();
    if (protect::isProtected(text)) {
      auto plain = protect::unprotect(text);
      ASSERT_TRUE(plain) << e.path();
      EXPECT_EQ(plain->find("$argon2id$"), std::string::npos) << e.path();
    }
  }

  // From this run's sign-in.
  c("Lock");
  own.reset();  // the server is gone
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_TRUE(locked());
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  EXPECT_FALSE(locked());

  // Gone with the sign-out: the same user signed in again without a password given to this
  // run has none.
  c("Logout");
  markSignedIn(*app_);
  c("Lock");
  EXPECT_EQ(err("Unlock", kRight).rfind("tidak dapat menghubungi server: ", 0), 0u);
  EXPECT_TRUE(locked());
}

TEST_F(LockIT, ARunWithoutASignInOfItsOwnUnlocksOfflineOnlyAfterTheServerSaidYes) {
  // A user signed in by an earlier run, which also left its verifier file (of the right
  // password) behind; the server does not answer.
  auto own = std::make_unique<DemoServer>(env_->root() / "gone-demo");
  ASSERT_TRUE(own->ok());
  const std::string gone = own->url();
  own.reset();
  fs::create_directories(data_);
  {
    auto hash = protect::hashPassword(kPassword);
    ASSERT_TRUE(hash);
    auto sealed = protect::protect(R"({"username":"demo","verifier":")" + *hash + "\"}");
    ASSERT_TRUE(sealed);
    writeText(oldVerifier(), *sealed);
  }
  start(gone, R"("logged_in_user": "demo")");
  EXPECT_FALSE(fs::exists(oldVerifier()));  // removed at start, never read
  c("Lock");
  for (int i = 0; i < 6; ++i) {
    // The reason is the server's, and no try counts as a wrong one.
    EXPECT_EQ(err("Unlock", kRight).rfind("tidak dapat menghubungi server: ", 0), 0u);
  }
  EXPECT_TRUE(locked());

  // An unlock the server accepted leaves this run's verifier; the server may go after that.
  auto back = std::make_unique<DemoServer>(env_->root() / "back-demo");
  ASSERT_TRUE(back->ok());
  start(back->url(), R"("logged_in_user": "demo")");
  c("Lock");
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  back.reset();
  c("Lock");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(c("Unlock", kRight).json, "true");
}

TEST_F(LockIT, OnlyARefusalIsTheServersVerdictOtherAnswersLeaveItToTheVerifier) {
  // Answers the verify request with one status; what the program makes of it.
  struct Case {
    int status;
    bool rightUnlocks;  // the right password unlocks (through the verifier)
  };
  for (const Case k :
       {Case{401, false}, Case{403, false}, Case{500, true}, Case{503, true}, Case{404, true}}) {
    httplib::Server srv;
    srv.Post("/api/v1/auth/verify",
             [&](const httplib::Request&, httplib::Response& res) { res.status = k.status; });
    srv.set_keep_alive_timeout(1);  // stop() waits for a kept-alive connection to time out
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread t([&] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    data_ = env_->freshDataDir();
    start(demo_->url());
    signIn();  // leaves this run's verifier
    // Then the server answers with that status from the same token.
    ASSERT_TRUE(
        c("SaveSettings", "[{\"server_url\": " + quote("http://127.0.0.1:" + std::to_string(port)) +
                              ", \"api_token\": " + quote(DemoServer::kToken) + "}]")
            .ok);
    c("Lock");
    EXPECT_EQ(err("Unlock", kWrong), "Password salah") << k.status;
    auto r = c("Unlock", kRight);
    EXPECT_EQ(r.ok, k.rightUnlocks) << k.status << ": " << r.error;
    if (!r.ok) {
      EXPECT_EQ(r.error, "Password salah");
    }
    srv.stop();
    t.join();
  }
}

// The lock is the user's own: however auto_lock_min is set, a start with a signed-in user is
// unlocked and answers with the cached catalog before any sync, and a restart ends a lock.
TEST_F(LockIT, AStartIsNeverLockedAndShowsTheCachedCatalog) {
  for (const char* autoLock : {R"("auto_lock_min": 1)", R"("auto_lock_min": 0)"}) {
    SCOPED_TRACE(autoLock);
    data_ = env_->freshDataDir();
    start(demo_->url(), autoLock);
    signIn();
    ASSERT_TRUE(c("Sync").ok);
    ASSERT_TRUE(app_->flushCache());
    restart();
    EXPECT_FALSE(locked());
    EXPECT_EQ(c("LastSyncAt").json, "\"\"");  // no sync yet
    EXPECT_EQ(parsed(c("GetDevices").json).Size(), 71u);

    // "Kunci", then a restart: the catalog is there without a password.
    c("Lock");
    EXPECT_EQ(err("GetDevices"), "Aplikasi terkunci");
    restart();
    EXPECT_FALSE(locked());
    EXPECT_EQ(c("IsLoggedIn").json, "true");
    EXPECT_EQ(parsed(c("GetDevices").json).Size(), 71u);
  }
}

TEST_F(LockIT, SigningOutDropsTheCatalogAndSigningInBringsItBack) {
  start(demo_->url());
  signIn();
  ASSERT_TRUE(c("Sync").ok);
  ASSERT_EQ(app_->snapshot()->devices.size(), 71u);
  c("Lock");
  EXPECT_EQ(c("Logout").json, "null");  // "Keluar" on the lock screen
  EXPECT_FALSE(locked());
  EXPECT_TRUE(app_->snapshot()->devices.empty());
  EXPECT_EQ(parsed(c("Status").json)["devices"].GetInt64(), 0);
  EXPECT_EQ(err("GetDevices"), app::kSignedOutError);

  // Back from the cache file at once, before any sync.
  signIn();
  EXPECT_EQ(app_->snapshot()->devices.size(), 71u);
  EXPECT_EQ(parsed(c("GetDevices").json).Size(), 71u);
  EXPECT_EQ(c("LastSyncAt").json, "\"\"");
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(parsed(c("GetDevices").json).Size(), 71u);
}

// A catalog server that accepts every sign-in and sends its catalog (with an ETag, answering
// 304 to a request that names it) only once the test lets it, while `hold` is set.
class SlowServer {
 public:
  SlowServer() {
    srv_.Post("/api/v1/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    srv_.Get("/api/v1/sync/devices", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock l(mu_);
      ++asked_;
      cv_.notify_all();
      const int ticket = asked_;
      cv_.wait(l, [&] { return !hold_ || released_ >= ticket; });
      const std::string tag = "\"" + std::to_string(std::hash<std::string>{}(body_)) + "\"";
      res.set_header("ETag", tag);
      if (req.get_header_value("If-None-Match") == tag) {
        res.status = 304;
        return;
      }
      res.set_content(body_, "application/json");
    });
    // stop() waits for a kept-alive connection (the program keeps its idle ones) to time out.
    srv_.set_keep_alive_timeout(1);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~SlowServer() {
    {
      std::lock_guard l(mu_);
      hold_ = false;
      cv_.notify_all();
    }
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setCatalog(std::string body) {
    std::lock_guard l(mu_);
    body_ = std::move(body);
  }
  // From now on each sync request waits for release().
  void hold() {
    std::lock_guard l(mu_);
    hold_ = true;
    released_ = asked_;
  }
  // Waits until `n` sync requests have arrived in all.
  bool waitAsked(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return asked_ >= n; });
  }
  int asked() {
    std::lock_guard l(mu_);
    return asked_;
  }
  // Lets every request that has arrived answer.
  void release() {
    std::lock_guard l(mu_);
    released_ = asked_;
    cv_.notify_all();
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string body_ = R"({"devices": []})";
  bool hold_ = false;
  int asked_ = 0, released_ = 0;
};

std::string oneDevice(const std::string& name, const std::string& password) {
  return R"({"devices": [{"id": "d1", "name": ")" + name +
         R"(", "credentials": [{"id": "e1", "app_type": "AnyDesk", "remote_id": "123456789",)"
         R"( "password_enc": ")" +
         password + R"("}]}]})";
}

// "Keluar" while a sync waits for the server: its answer (a catalog, or "not modified") belongs
// to a session that has ended. It is not installed, cache.json is not written with it, and the
// next sign-in shows what the cache file held; while signed out Sync is refused outright.
TEST_F(LockIT, ASyncThatAnswersAfterSignOutBringsNothingBack) {
  struct Case {
    const char* name;
    bool syncedBefore;  // a catalog was installed and cached before the late sync
    bool changed;       // the late answer is another catalog (else the same: 304)
    bool signInAgain;   // signed in again before the answer arrives
  };
  const Case cases[] = {
      {"nothing installed yet", false, true, false},
      {"another catalog, signed out", true, true, false},
      {"another catalog, signed in again", true, true, true},
      {"not modified", true, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    data_ = env_->freshDataDir();
    SlowServer srv;
    srv.setCatalog(oneDevice("Kasir Lama", "pw-lama"));
    start(srv.url());
    signIn();
    std::string cached;
    if (k.syncedBefore) {
      ASSERT_TRUE(c("Sync").ok);
      cached = cacheText();
      ASSERT_FALSE(cached.empty());
    }
    if (k.changed) srv.setCatalog(oneDevice("Kasir Baru", "pw-baru"));

    srv.hold();
    const int before = srv.asked();
    auto late = std::async(std::launch::async, [this] { return c("Sync"); });
    ASSERT_TRUE(srv.waitAsked(before + 1));
    ASSERT_EQ(c("Logout").json, "null");
    if (k.signInAgain) signIn();
    srv.release();
    const Call answer = late.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, app::kSignedOutError);

    EXPECT_EQ(cacheText(), cached);
    if (!k.signInAgain) {
      EXPECT_TRUE(app_->snapshot()->devices.empty());
      EXPECT_EQ(parsed(c("Status").json)["devices"].GetInt64(), 0);
      // Signed out, a sync never reaches the server.
      EXPECT_EQ(err("Sync"), app::kSignedOutError);
      EXPECT_EQ(srv.asked(), before + 1);
      signIn();
    }
    // What the cache file held, before any sync of the new session.
    EXPECT_EQ(c("LastSyncAt").json, "\"\"");
    EXPECT_EQ(deviceNames(),
              k.syncedBefore ? std::vector<std::string>{"Kasir Lama"} : std::vector<std::string>{});
  }
}

TEST_F(LockIT, EventsTellALockedPageOnlyThatSomethingChanged) {
  const fs::path tools = env_->root() / "events-tools";
  fs::create_directories(tools);
  const std::string tool = (tools / "sleeper.exe").string();
  fs::copy_file(fs::path(binDir()) / "orvanlink-test-recorder", tool,
                fs::copy_options::overwrite_existing);
  demo_->setCatalog(R"({"devices": [{"id": "d1", "name": "Gudang Rahasia", "credentials": [)"
                    R"({"id": "e1", "app_type": "RDP", "remote_id": "127.0.0.1:1"},)"
                    R"({"id": "e2", "app_type": "Custom", "remote_id": "host-rahasia",)"
                    R"( "custom_path": )" +
                    quote(tool) + "}]}]}");
  start(demo_->url());
  // The reachability check waits until the test lets it answer.
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  app_->setReachConnector([answered](const std::string&, uint16_t, std::chrono::milliseconds) {
    answered.wait();
    return true;
  });
  signIn();
  ASSERT_TRUE(c("ApprovePath", "[" + quote(tool) + R"(, "Custom"])").ok);
  ASSERT_TRUE(c("Sync").ok);
  auto launched = c("LaunchEntry", R"(["d1","e2"])");
  ASSERT_TRUE(launched.ok) << launched.error;
  const int64_t pid = parsed(launched.json)["pid"].GetInt64();
  ASSERT_EQ(parsed(c("CheckReachability", R"([["d1"]])").json)[0]["state"].GetString(),
            std::string("checking"));
  ctx_->takeEvents();

  c("Lock");
  answer.set_value();
  ASSERT_TRUE(tracker_->kill(pid));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(ctx_->mu);
    return !ctx_->events.empty();
  }));
  // The reachability result would have come at about the same time as the end: give it time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto events = ctx_->takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app:process");
  EXPECT_EQ(events[0].data, R"({"action":"changed"})");

  // Unlocked, the page asks again and hears everything as before.
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  EXPECT_EQ(parsed(c("CheckReachability", R"([["d1"]])").json)[0]["state"].GetString(),
            std::string("up"));
  demo_->resetCatalog();
}

// Records the Authorization header of every request, and answers each with an empty catalog.
class RecordingServer {
 public:
  RecordingServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(mu_);
      seen_.push_back(req.get_header_value("Authorization"));
      res.set_content(R"({"devices": []})", "application/json");
    };
    srv_.Get(".*", handler);
    srv_.Post(".*", handler);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~RecordingServer() {
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(LockIT, TheApiTokenIsWriteOnlyAndStaysWithItsServer) {
  start(demo_->url());
  const auto settings = [&] { return parsed(c("GetSettings").json); };
  auto save = [&](const std::string& record) {
    auto r = c("SaveSettings", "[" + record + "]");
    ASSERT_TRUE(r.ok) << r.error;
  };
  // The page never sees the token, only that there is one.
  EXPECT_EQ(c("GetSettings").json.find(DemoServer::kToken), std::string::npos);
  EXPECT_EQ(std::string(settings()["api_token"].GetString()), "");
  EXPECT_TRUE(settings()["api_token_set"].GetBool());

  // Saving the connection dialog without a token keeps it, for the same origin in any spelling.
  save(R"({"server_url": )" + quote(demo_->url() + "/") + R"(, "api_token": ""})");
  EXPECT_TRUE(settings()["api_token_set"].GetBool());
  EXPECT_TRUE(c("TestServer").ok);
  const auto file = parsed(readText(data_ / "settings.json"));
  EXPECT_TRUE(protect::isProtected(file["api_token"].GetString()));
  EXPECT_FALSE(file.HasMember("api_token_set"));

  // Another server: the token stays behind, and neither Test nor Login sends it there.
  RecordingServer other;
  save(R"({"server_url": )" + quote(other.url()) + R"(, "api_token": ""})");
  EXPECT_FALSE(settings()["api_token_set"].GetBool());
  EXPECT_EQ(err("TestServer"), "server URL atau API token belum diatur");
  EXPECT_EQ(err("Login", R"(["demo","demo123"])"), "server URL atau API token belum diatur");
  EXPECT_TRUE(other.seen().empty());
  // A token given with the new address is that server's.
  save(R"({"server_url": )" + quote(other.url()) + R"(, "api_token": "token-baru"})");
  EXPECT_TRUE(c("TestServer").ok);
  for (const std::string& auth : other.seen()) {
    EXPECT_EQ(auth.find(DemoServer::kToken), std::string::npos) << auth;
  }
  ASSERT_FALSE(other.seen().empty());
  EXPECT_NE(other.seen().back().find("token-baru"), std::string::npos);

  // Cleared on purpose.
  save(R"({"clear_api_token": true})");
  EXPECT_FALSE(settings()["api_token_set"].GetBool());
  EXPECT_EQ(std::string(parsed(readText(data_ / "settings.json"))["api_token"].GetString()), "");
}

}  // namespace
