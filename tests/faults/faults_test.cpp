// Faults from outside: the program killed while it writes its files, a data folder that
// refuses writes, servers that fail or lie, and what a whole session leaves on disk. Real
// processes, real files and real servers on 127.0.0.1 throughout.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <httplib.h>

#include <algorithm>
#include <random>

#include "faults/catalog.hpp"
#include "orvanlink/protect/protect.hpp"
#include "support/app_support.hpp"
#include "support/file_size_limit.hpp"
#include "support/loopback.hpp"

using namespace orvanlink;
using namespace apptest;

namespace {

// Every regular file under `dir` (recursively) that holds any of `secrets`.
std::vector<std::string> filesHolding(const fs::path& dir,
                                      const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string text = readText(e.path());
    for (const auto& s : secrets) {
      if (text.find(s) != std::string::npos) {
        found.push_back(e.path().filename().string() + " holds " + s);
      }
    }
  }
  return found;
}

int modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

// Files and folders under `dir` (and `dir` itself) whose mode is not 0600 / 0700.
std::vector<std::string> wrongModes(const fs::path& dir) {
  std::vector<std::string> wrong;
  auto check = [&](const fs::path& p, bool folder) {
    const int want = folder ? 0700 : 0600;
    if (modeOf(p) != want) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04o", modeOf(p));
      wrong.push_back(p.string() + " has mode " + buf);
    }
  };
  check(dir, true);
  for (const auto& e : fs::recursive_directory_iterator(dir)) check(e.path(), e.is_directory());
  return wrong;
}

using testsupport::runCapture;

std::string writerBin() {
  return binDir() + "/orvanlink-faults-writer";
}

// The catalog as another start-up of the program sees it (settings and cache read from disk).
std::vector<models::ServerDevice> devicesOnDisk() {
  auto a = std::make_shared<app::App>(nullptr);
  a->startup(nullptr);
  return a->getDevices();
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

class Faults : public ::testing::Test {
 public:
  static void SetUpTestSuite() { env_ = new Env("orvanlink-faults"); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

 protected:
  void SetUp() override { data_ = env_->freshDataDir(); }
  fs::path keyDir() const { return env_->root() / "xdg" / "orvanlink-keys"; }

  static Env* env_;
  fs::path data_;
};

Env* Faults::env_ = nullptr;

// SIGKILL at random moments while the program saves settings and installs catalogs: after
// every kill both files still decode to a whole record, and no secret is on disk in the clear,
// not even in a leftover .tmp file.
TEST_F(Faults, KilledWhileWritingLeavesDecodableFilesAndNoSecrets) {
  constexpr int kRounds = 60;
  constexpr int kDevices = 1500;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayMs(0, 250);
  SCOPED_TRACE("seed " + std::to_string(seed));

  std::vector<std::string> secrets = {faults::kTokenA, faults::kTokenB,
                                      std::string(faults::kSecretMarker)};
  int leftoverTmp = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto [pid, line] = spawnAndReadLine({writerBin(), "loop", std::to_string(kDevices)});
    ASSERT_GT(pid, 0);
    if (line != "ready") {
      // A writer that never got ready may still be running: stop it before failing.
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(line, "ready") << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    for (const auto& e : fs::directory_iterator(data_)) {
      if (e.path().extension() == ".tmp") ++leftoverTmp;
    }
    auto loaded = settings::load(data_.string());
    ASSERT_TRUE(loaded.store) << "round " << round << ": settings.json no longer loads: "
                              << (loaded.error ? loaded.error->message : "");
    const std::string token = loaded.store->get().apiToken;
    EXPECT_TRUE(token == faults::kTokenA || token == faults::kTokenB) << "round " << round;

    const auto devices = devicesOnDisk();
    ASSERT_EQ(devices.size(), size_t(kDevices)) << "round " << round << ": cache.json lost";
    ASSERT_TRUE(devices[7].remotes && devices[7].remotes->size() == 2);
    EXPECT_TRUE(startsWith(devices[7].remotes->at(1).password, "pw-SECRET-7-1-r"))
        << "round " << round << ": passwords do not read back";

    const auto leaks = filesHolding(data_, secrets);
    ASSERT_TRUE(leaks.empty()) << "round " << round << ": " << leaks.front();
  }
  std::printf("faults: %d kills, %d leftover .tmp files seen\n", kRounds, leftoverTmp);

  // An hour later the next start removes what the killed writers left (and one planted, should
  // no kill have left any); the file of a write in progress, younger, stays.
  const fs::path live = data_ / "cache.json.Live01.tmp";
  writeText(live, "{");
  writeText(data_ / "settings.json.Old001.tmp", "{");
  for (const auto& e : fs::directory_iterator(data_)) {
    if (e.path().extension() == ".tmp" && e.path() != live) {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
  }
  EXPECT_EQ(devicesOnDisk().size(), size_t(kDevices));
  for (const auto& e : fs::directory_iterator(data_)) {
    if (e.path().extension() == ".tmp") {
      EXPECT_EQ(e.path(), live) << "left behind";
    }
  }
  EXPECT_TRUE(fs::exists(live));
}

// A data folder that accepts no more bytes (RLIMIT_FSIZE in the writing process): a settings
// save reports the error and keeps the change in memory; a catalog install stays in memory
// without an error; both files keep their previous bytes.
TEST_F(Faults, FullDataFolderReportsSaveKeepsMemoryAndFiles) {
  {
    auto a = std::make_shared<app::App>(nullptr);
    a->startup(nullptr);
    settings::Settings s;
    s.serverUrl = "http://before.example:1";
    s.apiToken = faults::kTokenA;
    ASSERT_TRUE(a->saveSettings(s));
    a->applyPayload(faults::makeCatalog(40, 0));
  }
  const std::string settingsBefore = readText(data_ / "settings.json");
  const std::string cacheBefore = readText(data_ / "cache.json");
  ASSERT_FALSE(cacheBefore.empty());

  auto [status, out] = runCapture({writerBin(), "limited", "16", "200"});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_FALSE(out.find("save: ok\n") != std::string::npos) << out;
  EXPECT_NE(out.find("save: "), std::string::npos) << out;
  EXPECT_NE(out.find("server_url: http://changed.example:9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("devices: 200\n"), std::string::npos) << out;

  EXPECT_EQ(readText(data_ / "settings.json"), settingsBefore);
  EXPECT_EQ(readText(data_ / "cache.json"), cacheBefore);
  EXPECT_EQ(devicesOnDisk().size(), 40u);
  const auto leaks = filesHolding(data_, {faults::kTokenA, std::string(faults::kSecretMarker)});
  EXPECT_TRUE(leaks.empty()) << leaks.front();
}

// Every file write of this process is refused (not a byte can be written): the same outcome,
// in this process, and no temporary file is left behind.
TEST_F(Faults, RefusedWritesInThisProcessReportSaveKeepMemoryAndFiles) {
  auto a = std::make_shared<app::App>(nullptr);
  a->startup(nullptr);
  settings::Settings s;
  s.serverUrl = "http://before.example:1";
  s.apiToken = faults::kTokenA;
  ASSERT_TRUE(a->saveSettings(s));
  a->applyPayload(faults::makeCatalog(10, 0));
  ASSERT_TRUE(a->flushCache());
  const std::string settingsBefore = readText(data_ / "settings.json");
  const std::string cacheBefore = readText(data_ / "cache.json");

  {
    testsupport::NoFileBytes full;
    s.serverUrl = "http://after.example:2";
    auto r = a->saveSettings(s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(a->getSettings().serverUrl, "http://after.example:2");
    a->applyPayload(faults::makeCatalog(25, 1));
    EXPECT_TRUE(a->flushCache()) << "a failed write is finished too";
    EXPECT_EQ(a->getDevices().size(), 25u);
    EXPECT_EQ(a->status().message, "") << "a failed cache write is not an error of the sync";
  }

  EXPECT_EQ(readText(data_ / "settings.json"), settingsBefore);
  EXPECT_EQ(readText(data_ / "cache.json"), cacheBefore);
  for (const auto& e : fs::directory_iterator(data_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }
  EXPECT_EQ(devicesOnDisk().size(), 10u);

  // Once the folder takes writes again, the next save and install land.
  ASSERT_TRUE(a->saveSettings(s));
  a->applyPayload(faults::makeCatalog(25, 2));
  ASSERT_TRUE(a->flushCache());
  EXPECT_EQ(devicesOnDisk().size(), 25u);
}

// --- Servers ----------------------------------------------------------------------------------

// A socket server on 127.0.0.1 whose answer the test replaces between requests.
class SwitchServer {
 public:
  using Answer = std::function<void(int fd)>;

  SwitchServer() {
    const auto l = testsupport::listenOnLoopback();
    EXPECT_NE(l.port, 0);
    fd_ = l.fd;
    port_ = l.port;
    thread_ = std::thread([this] { loop(); });
  }
  ~SwitchServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }

  static void send(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  static Answer reply(int status, std::string body, std::string type = "application/json") {
    return [=](int fd) {
      send(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
    };
  }

 private:
  void loop() {
    while (true) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Read the request head (requests here carry no body).
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      Answer a;
      {
        std::lock_guard lock(mu_);
        a = answer_;
      }
      if (a) a(c);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Answer answer_;
};

// A TLS server (cpp-httplib) answering the sync with `body`, with the given certificate.
class TlsSync {
 public:
  TlsSync(const fs::path& cert, const fs::path& key, std::string body)
      : srv_(cert.c_str(), key.c_str()) {
    srv_.Get("/api/v1/sync/devices", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~TlsSync() {
    srv_.stop();
    thread_.join();
  }
  bool ok() { return srv_.is_valid() && port_ > 0; }
  int port() const { return port_; }

 private:
  httplib::SSLServer srv_;
  int port_ = 0;
  std::thread thread_;
};

// Certificates for 127.0.0.1 made with openssl: self-signed and current, and self-signed but
// expired (signed through `openssl ca`, the only way to date one in the past).
bool makeCerts(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = dir.string();
  {
    std::ofstream cnf(dir / "ca.cnf");
    cnf << "[ca]\ndefault_ca=d\n[d]\ndir=" << d << "\ndatabase=" << d
        << "/index.txt\nnew_certs_dir=" << d << "\nserial=" << d
        << "/serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n";
    std::ofstream(dir / "index.txt");
    std::ofstream(dir / "serial") << "01\n";
  }
  const std::string subj = " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 ";
  const std::string cmd =
      "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2" + subj +
      "-keyout good.key -out good.pem && openssl req -new -newkey rsa:2048 -nodes" + subj +
      "-addext basicConstraints=critical,CA:TRUE -keyout old.key -out old.csr && "
      "openssl ca -batch -selfsign -config ca.cnf -keyfile old.key -in old.csr -out old.pem "
      "-startdate 20200101000000Z -enddate 20200201000000Z -notext";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

class ServerFaults : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    good_ = models::toJson(faults::makeCatalog(12, 0));
    srv_.answer(SwitchServer::reply(200, good_));
    app_ = std::make_shared<app::App>(nullptr);
    app_->startup(nullptr);
    point(srv_.url());
    markSignedIn(*app_);  // a sync is the signed-in user's
    auto first = app_->sync();
    ASSERT_TRUE(first) << first.error().message;
    before_ = app_->getDevices();
    ASSERT_EQ(before_.size(), 12u);
    ASSERT_TRUE(app_->flushCache());
    cacheBefore_ = readText(data_ / "cache.json");
  }
  void TearDown() override { ::unsetenv("ORVANLINK_CA_FILE"); }

  void point(const std::string& url) {
    settings::Settings s;
    s.serverUrl = url;
    s.apiToken = faults::kTokenA;
    ASSERT_TRUE(app_->saveSettings(s));
  }

  // A sync that must fail with `prefix` and leave the catalog shown and cached.
  void expectFailureKeepsCatalog(const std::string& name, const std::string& prefix) {
    SCOPED_TRACE(name);
    auto r = app_->sync();
    ASSERT_FALSE(r) << "sync succeeded";
    if (startsWith(prefix, "server ")) {
      EXPECT_EQ(r.error().message, prefix);
    } else {
      EXPECT_TRUE(startsWith(r.error().message, prefix)) << r.error().message;
      EXPECT_GT(r.error().message.size(), prefix.size()) << "cause missing";
    }
    EXPECT_EQ(app_->getDevices(), before_);
    EXPECT_EQ(app_->status().message, r.error().message);
    EXPECT_FALSE(app_->status().connected);
    EXPECT_EQ(app_->status().devices, 12);
    EXPECT_EQ(readText(data_ / "cache.json"), cacheBefore_);
  }

  SwitchServer srv_;
  std::shared_ptr<app::App> app_;
  std::string good_, cacheBefore_;
  std::vector<models::ServerDevice> before_;
};

TEST_F(ServerFaults, BadAnswersKeepThePreviousCatalog) {
  const std::string invalid = "respons server tidak valid: ";
  const std::string unreachable = "tidak dapat menghubungi server: ";
  // 33 MiB of a JSON array that would be valid if read to its end: only 32 MiB are read.
  const size_t big = 33u << 20;
  struct Case {
    std::string name;
    SwitchServer::Answer answer;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"dies mid-body",
       [](int fd) {
         SwitchServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"devices\":[");
       },
       unreachable},
      {"33 MiB body",
       [big](int fd) {
         SwitchServer::send(
             fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big + 2) + "\r\n\r\n[");
         const std::string chunk(1 << 20, ' ');
         for (size_t sent = 0; sent < big; sent += chunk.size()) SwitchServer::send(fd, chunk);
         SwitchServer::send(fd, "]");
       },
       invalid},
      {"invalid UTF-8",
       SwitchServer::reply(200, "{\"devices\":[{\"id\":\"a\",\"name\":\"\xff\xfe\"}]}"), invalid},
      {"escaped lone surrogate",
       SwitchServer::reply(200, R"({"devices":[{"id":"a","name":"x\udc00y"}]})"), invalid},
      {"HTML login page",
       SwitchServer::reply(200, "<!DOCTYPE html><html><body><form>login</form></body></html>",
                           "text/html"),
       invalid},
      {"hostile nesting",
       SwitchServer::reply(
           200, "{\"devices\":" + std::string(200000, '[') + std::string(200000, ']') + "}"),
       invalid},
      {"wrong member type", SwitchServer::reply(200, R"({"devices":{"id":"x"}})"), invalid},
      {"not HTTP", [](int fd) { SwitchServer::send(fd, "SSH-2.0-OpenSSH_9.2\r\n"); }, unreachable},
      {"closes at once", [](int) {}, unreachable},
      {"500 with a page", SwitchServer::reply(500, "<h1>Internal error</h1>", "text/html"),
       "server 500: <h1>Internal error</h1>"},
      {"500 with a 30 MB page of many lines",
       [](int fd) {
         const size_t total = 30'000'000;
         SwitchServer::send(
             fd, "HTTP/1.1 500 X\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
         std::string chunk = "<!DOCTYPE html>\t" + std::string(400, '=') + "\n";
         while (chunk.size() < (1u << 20)) chunk += "Silakan masukkan sandi Anda lagi.\r\n";
         for (size_t sent = 0; sent < total; sent += chunk.size()) {
           SwitchServer::send(fd, std::string_view(chunk).substr(0, total - sent));
         }
       },
       "server 500: <!DOCTYPE html> " + std::string(184, '=')},
  };
  for (const auto& c : cases) {
    srv_.answer(c.answer);
    expectFailureKeepsCatalog(c.name, c.prefix);
  }

  // More than a catalog may hold: refused with a text that names the limit.
  std::string many = R"({"devices":[{})";
  for (int i = 0; i < 200'000; ++i) many += ",{}";
  many += "]}";
  const std::vector<std::pair<std::string, std::string>> beyond = {
      {many, "katalog melebihi batas 200.000 perangkat"},
      {R"({"devices":[{"id":"x","name":")" + std::string(65'537, 'n') + R"("}]})",
       "katalog melebihi batas 65.536 byte untuk teks \"name\""},
  };
  for (const auto& [body, text] : beyond) {
    srv_.answer(SwitchServer::reply(200, body));
    expectFailureKeepsCatalog(text, invalid);
    EXPECT_EQ(app_->status().message, invalid + text);
  }

  // Nobody listening any more.
  int gonePort;
  {
    SwitchServer gone;
    gonePort = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  point("http://127.0.0.1:" + std::to_string(gonePort));
  expectFailureKeepsCatalog("connection refused", unreachable);

  // And a good answer afterwards installs and caches the new catalog.
  point(srv_.url());
  srv_.answer(SwitchServer::reply(200, models::toJson(faults::makeCatalog(5, 1))));
  ASSERT_TRUE(app_->sync());
  EXPECT_EQ(app_->getDevices().size(), 5u);
  ASSERT_TRUE(app_->flushCache());
  EXPECT_EQ(devicesOnDisk().size(), 5u);
}

TEST_F(ServerFaults, CertificatesThatMustNotBeTrusted) {
  const fs::path certs = env_->root() / "certs";
  ASSERT_TRUE(makeCerts(certs));
  const std::string unreachable = "tidak dapat menghubungi server: ";

  TlsSync current(certs / "good.pem", certs / "good.key", good_);
  TlsSync expired(certs / "old.pem", certs / "old.key", good_);
  ASSERT_TRUE(current.ok() && expired.ok());
  const std::string currentUrl = "https://127.0.0.1:" + std::to_string(current.port());

  // Self-signed and not trusted.
  ::unsetenv("ORVANLINK_CA_FILE");
  point(currentUrl);
  expectFailureKeepsCatalog("self-signed", unreachable);

  // Trusted, but the name asked for is not the one on the certificate.
  ::setenv("ORVANLINK_CA_FILE", (certs / "good.pem").c_str(), 1);
  point("https://localhost:" + std::to_string(current.port()));
  expectFailureKeepsCatalog("wrong host", unreachable);

  // Trusted and for this name, but expired.
  ::setenv("ORVANLINK_CA_FILE", (certs / "old.pem").c_str(), 1);
  point("https://127.0.0.1:" + std::to_string(expired.port()));
  expectFailureKeepsCatalog("expired", unreachable);

  // The trusted, current certificate for the right name works.
  ::setenv("ORVANLINK_CA_FILE", (certs / "good.pem").c_str(), 1);
  point(currentUrl);
  auto r = app_->sync();
  EXPECT_TRUE(r) << r.error().message;
}

// --- A whole session --------------------------------------------------------------------------

// Sign-in, syncs, searches and launches through the recorder against the demo server: nothing
// in the data folder or the key folder holds the token or a password in the clear, files are
// 0600 and folders 0700.
TEST_F(Faults, FullSessionLeavesNoSecretsAndPrivateModes) {
  const fs::path tools = env_->root() / "tools";
  const fs::path rec = env_->root() / "rec";
  fs::create_directories(tools);
  fs::create_directories(rec);
  fs::copy_file(fs::path(binDir()) / "orvanlink-test-recorder", tools / "AnyDesk.exe",
                fs::copy_options::overwrite_existing);
  ::setenv("ORVANLINK_RECORD_DIR", rec.c_str(), 1);

  DemoServer demo(env_->root() / "demo");
  ASSERT_TRUE(demo.ok());
  // Every password of the demo catalog, and the ones this session types.
  std::vector<std::string> secrets = {DemoServer::kToken, "demo123", "pw-SECRET-launch"};
  {
    auto doc = parsed(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"));
    for (const auto& d : doc["devices"].GetArray()) {
      if (!d.HasMember("credentials") || !d["credentials"].IsArray()) continue;
      for (const auto& r : d["credentials"].GetArray()) {
        if (!r.HasMember("password_enc") || !r["password_enc"].IsString()) continue;
        const std::string pw = r["password_enc"].GetString();
        if (pw.size() >= 6) secrets.push_back(pw);
      }
    }
  }
  ASSERT_GT(secrets.size(), 5u) << "the demo catalog should carry passwords";

  auto tracker = std::make_shared<launcher::ProcessTracker>();
  auto a = std::make_shared<app::App>(tracker);
  auto ctx = std::make_shared<FakeWindow>();
  a->startup(ctx);
  const auto table = app::bindMethods(a);
  auto ok = [&](const std::string& method, const std::string& args) {
    auto r = call(table, method, args);
    EXPECT_TRUE(r.ok) << method << ": " << r.error;
    return r;
  };
  // The page always sends the whole settings object; a missing token would clear it.
  auto saveSettings = [&](const std::string& more) {
    ok("SaveSettings",
       "[{\"server_url\":" + quote(demo.url()) + ",\"api_token\":" + quote(DemoServer::kToken) +
           ",\"exe_paths\":{\"AnyDesk\":" + quote((tools / "AnyDesk.exe").string()) + "}" + more +
           "}]");
  };
  saveSettings("");
  ok("Login", R"(["demo","demo123"])");
  ok("Sync", "[]");
  ok("Search", R"(["kasir"])");
  ok("Sync", "[]");
  auto launched = ok("Launch", R"(["dev-001","Kasir","AnyDesk","123 456 789","admin",)"
                               R"("pw-SECRET-launch",)" +
                                   quote((tools / "AnyDesk.exe").string()) + "]");
  ASSERT_TRUE(launched.ok);
  const int64_t pid = parsed(launched.json)["pid"].GetInt64();
  ASSERT_TRUE(eventually([&] {
    const auto running = tracker->list();
    return std::find(running.begin(), running.end(), pid) == running.end();
  }));
  EXPECT_NE(readText(fs::directory_iterator(rec)->path()).find("pw-SECRET-launch"),
            std::string::npos)
      << "the password reached the tool";
  saveSettings(R"(,"auto_lock_min":9)");
  ok("Sync", "[]");

  const fs::path dataDir = a->dataDir();
  ASSERT_TRUE(a->flushCache());
  ASSERT_TRUE(fs::exists(dataDir / "cache.json"));
  for (const fs::path& dir : {dataDir, keyDir()}) {
    ASSERT_TRUE(fs::exists(dir)) << dir;
    const auto leaks = filesHolding(dir, secrets);
    EXPECT_TRUE(leaks.empty()) << dir << ": " << leaks.front();
    const auto modes = wrongModes(dir);
    EXPECT_TRUE(modes.empty()) << modes.front();
  }
  ::unsetenv("ORVANLINK_RECORD_DIR");
}

}  // namespace
