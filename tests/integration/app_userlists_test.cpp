// Favourites and recent launches through the bound-method table: real files in a temporary data
// folder, the demo server's catalog, restarts as new Apps on the same folder.

#include <sys/stat.h>

#include <thread>

#include "support/app_support.hpp"
#include "support/file_size_limit.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

constexpr const char* kEmpty = R"({"favourites":[],"recents":[]})";
constexpr const char* kDemoFile = "userlists-64656d6f.json";  // "demo" in hex
constexpr const char* kStamp = "20261216T040506Z";            // the clock's start

int modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

std::string toJson(const jsonio::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return {buf.GetString(), buf.GetSize()};
}

class UserListsIT : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    env_ = new Env("orvanlink-userlists-it");
    demo_ = new DemoServer(env_->root() / "demo");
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
  void TearDown() override { demo_->resetCatalog(); }

  // A new App on data_ (a restart when one ran before). The first start writes settings.json
  // with `user` signed in.
  void start(const std::string& user = "demo") {
    if (!fs::exists(data_ / "settings.json")) {
      fs::create_directories(data_);
      std::string s = settingsFile(demo_->url(), DemoServer::kToken);
      s.pop_back();
      writeText(data_ / "settings.json", s + R"(, "logged_in_user": )" + quote(user) + "}");
    }
    app_ = std::make_shared<app::App>(nullptr);
    app_->setClock([this] { return now_; });
    table_ = app::bindMethods(app_);
    app_->startup(nullptr);
  }

  Call c(const std::string& m, std::string_view args = "[]") { return call(table_, m, args); }
  std::string ok(const std::string& m, std::string_view args = "[]") {
    auto r = c(m, args);
    EXPECT_TRUE(r.ok) << m << " " << args << ": " << r.error;
    return r.json;
  }
  std::string err(const std::string& m, std::string_view args = "[]") {
    auto r = c(m, args);
    EXPECT_FALSE(r.ok) << m << " " << args << " succeeded: " << r.json;
    return r.error;
  }
  std::string lists() { return ok("GetUserLists"); }
  std::string star(const std::string& device, bool on) {
    return ok("SetFavourite", "[" + quote(device) + (on ? ",true]" : ",false]"));
  }
  std::string note(const std::string& device, const std::string& entry) {
    return ok("NoteLaunch", "[" + quote(device) + "," + quote(entry) + "]");
  }
  void login(const std::string& user, const std::string& pass) {
    ASSERT_TRUE(c("Login", "[" + quote(user) + "," + quote(pass) + "]").ok) << user;
  }
  // "device/entry" of each launch in an answer or a file, in order.
  static std::vector<std::string> recents(const std::string& json) {
    std::vector<std::string> out;
    const auto doc = parsed(json);
    for (const auto& r : doc["recents"].GetArray()) {
      out.push_back(std::string(r["device_id"].GetString()) + "/" + r["entry_id"].GetString());
    }
    return out;
  }

  static Env* env_;
  static DemoServer* demo_;
  fs::path data_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{4} +
      std::chrono::minutes{5} + std::chrono::seconds{6};
  std::shared_ptr<app::App> app_;
  shell::MethodTable table_;
};

Env* UserListsIT::env_ = nullptr;
DemoServer* UserListsIT::demo_ = nullptr;

TEST_F(UserListsIT, ListsBelongToTheSignedInUserAndSurviveARestart) {
  start("");
  const std::string signedOut(app::kSignedOutError);
  EXPECT_EQ(err("GetUserLists"), signedOut);
  EXPECT_EQ(err("SetFavourite", R"(["dev-001", true])"), signedOut);
  EXPECT_EQ(err("NoteLaunch", R"(["dev-001", "rem-001-1"])"), signedOut);

  login("demo", "demo123");
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(lists(), kEmpty);
  star("dev-002", true);
  star("dev-001", true);
  star("dev-002", true);
  EXPECT_EQ(star("dev-001", false), R"({"favourites":["dev-002"],"recents":[]})");
  EXPECT_EQ(err("SetFavourite", R"(["tidak-ada", true])"), "perangkat tidak ada di katalog");
  EXPECT_EQ(err("SetFavourite", R"(["", true])"), "ID perangkat kosong");
  star("tidak-ada", false);  // unstarring works for any id
  EXPECT_EQ(err("NoteLaunch", R"(["dev-001", "rem-002-1"])"), "entri tidak ada di katalog");
  EXPECT_EQ(err("NoteLaunch", R"(["dev-001", ""])"), "ID perangkat atau entri kosong");
  const std::string demoLists = note("dev-001", "rem-001-2");
  EXPECT_EQ(demoLists, R"({"favourites":["dev-002"],"recents":[{"device_id":"dev-001","entry_id":)"
                       R"("rem-001-2","app_type":"Custom","at":"2026-12-16T04:05:06Z"}]})");
  EXPECT_EQ(lists(), demoLists);

  // The user's own file: owner-only, nothing left beside it, no password of the catalog. (The
  // sync's cache.json is written after it answered: waited for, so its temporary file is gone.)
  const fs::path file = data_ / kDemoFile;
  EXPECT_EQ(modeOf(file), 0600);
  ASSERT_TRUE(app_->flushCache());
  for (const auto& e : fs::directory_iterator(data_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  const std::string text = readText(file);
  EXPECT_EQ(std::string(parsed(text)["user"].GetString()), "demo");
  int passwords = 0;
  for (const auto& d : app_->snapshot()->devices) {
    if (!d.remotes) continue;
    for (const auto& r : *d.remotes) {
      const std::string& pass = r.password;
      if (pass.size() < 4) continue;
      ++passwords;
      EXPECT_EQ(text.find(pass), std::string::npos) << pass;
    }
  }
  EXPECT_GT(passwords, 10);

  start();  // a restart: the catalog comes from the cache, the lists from the file
  EXPECT_EQ(lists(), demoLists);

  // Another user on the same machine has lists of their own, in a file of their own.
  ASSERT_TRUE(c("Logout").ok);
  EXPECT_EQ(err("GetUserLists"), signedOut);
  login("teknisi", "teknisi456");
  EXPECT_EQ(lists(), kEmpty);
  EXPECT_EQ(star("dev-003", true), R"({"favourites":["dev-003"],"recents":[]})");
  EXPECT_TRUE(fs::exists(data_ / "userlists-74656b6e697369.json"));
  ASSERT_TRUE(c("Logout").ok);
  login("demo", "demo123");
  EXPECT_EQ(lists(), demoLists);
  EXPECT_EQ(readText(file), text);
}

TEST_F(UserListsIT, RecentsAreNewestFirstOncePerEntryTenAtMost) {
  start();
  ASSERT_TRUE(c("Sync").ok);
  // The catalog's first twelve entries, one launch a second.
  std::vector<std::pair<std::string, std::string>> entries;
  const auto devices = parsed(ok("GetDevices"));
  for (const auto& d : devices.GetArray()) {
    if (!d["credentials"].IsArray()) continue;
    for (const auto& r : d["credentials"].GetArray()) {
      if (entries.size() < 12) entries.emplace_back(d["id"].GetString(), r["id"].GetString());
    }
  }
  ASSERT_EQ(entries.size(), 12u);
  std::string answer;
  for (const auto& [device, entry] : entries) {
    now_ += std::chrono::seconds(1);
    answer = note(device, entry);
  }
  std::vector<std::string> expected;
  for (size_t i = 11; i >= 2; --i) expected.push_back(entries[i].first + "/" + entries[i].second);
  EXPECT_EQ(recents(answer), expected);
  EXPECT_EQ(std::string(parsed(answer)["recents"][0]["at"].GetString()), "2026-12-16T04:05:18Z");

  // A repeat moves to the top with its new time.
  now_ += std::chrono::minutes(1);
  answer = note(entries[4].first, entries[4].second);
  std::erase(expected, entries[4].first + "/" + entries[4].second);
  expected.insert(expected.begin(), entries[4].first + "/" + entries[4].second);
  EXPECT_EQ(recents(answer), expected);
  EXPECT_EQ(std::string(parsed(answer)["recents"][0]["at"].GetString()), "2026-12-16T04:06:18Z");

  start();
  EXPECT_EQ(lists(), answer);
}

TEST_F(UserListsIT, LaunchesWhoseEntryLeftTheCatalogLeaveTheAnswerNotTheFile) {
  start();
  ASSERT_TRUE(c("Sync").ok);
  star("dev-001", true);
  note("dev-001", "rem-001-1");
  note("dev-002", "rem-002-1");
  note("dev-003", "rem-003-2");
  const std::string all = lists();
  const std::vector<std::string> three = {"dev-003/rem-003-2", "dev-002/rem-002-1",
                                          "dev-001/rem-001-1"};
  ASSERT_EQ(recents(all), three);

  // The next catalog drops a device and another's entry, and names an entry's tool anew.
  auto doc = parsed(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"));
  auto& devices = doc["devices"];
  ASSERT_EQ(std::string(devices[1]["id"].GetString()), "dev-002");
  ASSERT_EQ(std::string(devices[2]["credentials"][1]["id"].GetString()), "rem-003-2");
  devices[0]["credentials"][0]["app_type"].SetString("RustDesk");
  devices[2]["credentials"].Erase(devices[2]["credentials"].Begin() + 1);
  devices.Erase(devices.Begin() + 1);
  demo_->setCatalog(toJson(doc));
  ASSERT_TRUE(c("Sync").ok);
  const std::string left = lists();
  EXPECT_EQ(recents(left), (std::vector<std::string>{"dev-001/rem-001-1"}));
  EXPECT_EQ(std::string(parsed(left)["recents"][0]["app_type"].GetString()), "RustDesk");
  EXPECT_EQ(recents(readText(data_ / kDemoFile)), three);

  // Back in the catalog, back in the answer.
  demo_->resetCatalog();
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(lists(), all);

  // Without any catalog (no cache, no sync yet) nothing is shown and nothing is forgotten, even
  // when the file is written meanwhile.
  ASSERT_TRUE(app_->flushCache());
  fs::remove(data_ / "cache.json");
  start();
  EXPECT_EQ(lists(), R"({"favourites":["dev-001"],"recents":[]})");
  EXPECT_EQ(star("dev-001", false), kEmpty);
  EXPECT_EQ(recents(readText(data_ / kDemoFile)), three);
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(recents(lists()), three);
}

TEST_F(UserListsIT, ADamagedFileIsSetAsideAndTheListsStartEmpty) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", R"({"user": "demo", "favourites": ["dev-0)"},
      {"wrong shape", R"({"user": "demo", "favourites": "dev-001"})"},
      {"another user's", R"({"user": "teknisi", "favourites": ["dev-001"]})"},
      {"too big", R"({"user": "demo"})" + std::string(5 << 20, ' ')},
  };
  for (const auto& tc : cases) {
    data_ = env_->freshDataDir();
    fs::create_directories(data_);
    const fs::path file = data_ / kDemoFile;
    const fs::path aside = file.string() + ".damaged-" + kStamp;
    writeText(file, tc.text);
    start();
    ASSERT_TRUE(c("Sync").ok) << tc.name;
    EXPECT_EQ(lists(), kEmpty) << tc.name;
    EXPECT_FALSE(fs::exists(file)) << tc.name;
    EXPECT_TRUE(readText(aside) == tc.text) << tc.name;
    // Everything keeps working, and the damaged file stays where it was put.
    EXPECT_EQ(star("dev-001", true), R"({"favourites":["dev-001"],"recents":[]})") << tc.name;
    EXPECT_EQ(recents(note("dev-001", "rem-001-1")), std::vector<std::string>{"dev-001/rem-001-1"});
    start();
    EXPECT_EQ(recents(lists()), std::vector<std::string>{"dev-001/rem-001-1"}) << tc.name;
    EXPECT_TRUE(readText(aside) == tc.text) << tc.name;
  }

  // A second damage in the same second gets a name of its own.
  const fs::path file = data_ / kDemoFile;
  writeText(file, "[]");
  start();
  EXPECT_EQ(lists(), kEmpty);
  EXPECT_EQ(readText(file.string() + ".damaged-" + kStamp + "-2"), "[]");

  // A damaged file that cannot be moved aside is never written over: changes fail, reading
  // still answers.
  for (int n = 3; n < 100; ++n) {
    writeText(file.string() + ".damaged-" + kStamp + "-" + std::to_string(n), "");
  }
  writeText(file, "{");
  start();
  EXPECT_EQ(lists(), kEmpty);
  EXPECT_NE(
      err("SetFavourite", R"(["dev-001", true])").find("tidak dapat memindahkan berkas rusak"),
      std::string::npos);
  EXPECT_EQ(readText(file), "{");
}

TEST_F(UserListsIT, AChangeThatCannotBeWrittenChangesNothing) {
  start();
  ASSERT_TRUE(c("Sync").ok);
  const std::string before = star("dev-001", true);
  const std::string text = readText(data_ / kDemoFile);
  {
    testsupport::NoFileBytes full;
    EXPECT_EQ(err("SetFavourite", R"(["dev-002", true])").rfind("tidak dapat menulis", 0), 0u);
    EXPECT_EQ(err("NoteLaunch", R"(["dev-002", "rem-002-1"])").rfind("tidak dapat menulis", 0), 0u);
    EXPECT_EQ(lists(), before);
  }
  EXPECT_EQ(readText(data_ / kDemoFile), text);
  EXPECT_EQ(recents(note("dev-002", "rem-002-1")), std::vector<std::string>{"dev-002/rem-002-1"});
}

TEST_F(UserListsIT, ChangesFromSeveralThreadsAllLand) {
  start();
  ASSERT_TRUE(c("Sync").ok);
  const auto devices = parsed(ok("GetDevices"));
  std::vector<std::string> ids;
  for (const auto& d : devices.GetArray()) ids.emplace_back(d["id"].GetString());
  ASSERT_GE(ids.size(), 30u);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = t * 10; i < t * 10 + 10; ++i) {
        EXPECT_TRUE(call(table_, "SetFavourite", "[" + quote(ids[i]) + ",true]").ok);
        EXPECT_TRUE(call(table_, "GetUserLists").ok);
      }
    });
  }
  for (auto& w : workers) w.join();
  const auto answer = parsed(lists());
  EXPECT_EQ(answer["favourites"].Size(), 30u);
  start();
  EXPECT_EQ(toJson(parsed(lists())), toJson(answer));
}

}  // namespace
