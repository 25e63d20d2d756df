// The settings store against real files in a temporary data folder.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"
#include "support/file_size_limit.hpp"

namespace fs = std::filesystem;
using namespace orvanlink;
using settings::Settings;

namespace {

constexpr const char* kDefaultFile = R"({
  "server_url": "http://127.0.0.1:8012",
  "api_token": "",
  "exe_paths": {},
  "auto_lock_min": 5,
  "pipe_delay_ms": 350,
  "ping_timeout_ms": 1500,
  "remote_crud": true,
  "logged_in_user": "",
  "approved_paths": []
})";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Temporary files of writes left in `dir`.
int tmpFilesIn(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".tmp";
  return n;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A temporary data folder and key folder per test.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("settings-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "keys").c_str(), 1);
    protect::testing::resetKeyCache();
    dir_ = root_ / "data";
    file_ = dir_ / "settings.json";
  }
  void TearDown() override {
    protect::testing::resetKeyCache();
    fs::remove_all(root_);
  }

  // Writes `content` as settings.json and loads it.
  settings::LoadResult loadWith(std::string_view content) {
    fs::create_directories(dir_);
    writeAll(file_, content);
    return settings::load(dir_.string());
  }

  fs::path root_, dir_, file_;
};

Settings withDefaults(void (*change)(Settings&)) {
  Settings s = settings::defaults();
  change(s);
  return s;
}

}  // namespace

TEST_F(SettingsTest, FirstStartWritesTheDefaultsFile) {
  const fs::path deep = root_ / "a" / "b" / "data";
  auto r = settings::load(deep.string());
  ASSERT_TRUE(r.store);
  EXPECT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.store->path(), (deep / "settings.json").string());
  EXPECT_EQ(readAll(deep / "settings.json"), kDefaultFile);
  EXPECT_EQ(modeOf(deep / "settings.json"), 0600u);
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(root_ / "a"), 0700u);
  EXPECT_EQ(r.store->get(), settings::defaults());
  EXPECT_EQ(tmpFilesIn(deep), 0);
  // An empty token is written as empty text, so the first start needs no key.
  EXPECT_FALSE(fs::exists(root_ / "keys"));
}

TEST_F(SettingsTest, LoadsWhatTheFileHolds) {
  struct Case {
    const char* name;
    const char* file;
    Settings want;
  };
  const Case cases[] = {
      {"empty object", "{}", settings::defaults()},
      {"only null", "null", settings::defaults()},
      {"nulls keep defaults",
       R"({"server_url":null,"api_token":null,"exe_paths":null,"auto_lock_min":null,
           "pipe_delay_ms":null,"ping_timeout_ms":null,"remote_crud":null,"logged_in_user":null,
           "approved_paths":null})",
       settings::defaults()},
      {"lower bounds", R"({"auto_lock_min":0,"pipe_delay_ms":-3,"ping_timeout_ms":0})",
       settings::defaults()},
      {"blank url", R"({"server_url":" \t "})", settings::defaults()},
      {"unknown members and a subset",
       R"({"theme":"dark","remote_crud":false,"auto_lock_min":1,"extra":{"x":[1,2]}})",
       withDefaults([](Settings& s) {
         s.remoteCrud = false;
         s.autoLockMin = 1;
       })},
      {"everything",
       R"({"server_url":"  https://h:9/api/ ","api_token":"tok","exe_paths":{"SSH":"/usr/bin/ssh",
           "AnyDesk":""},"auto_lock_min":9223372036854775807,"pipe_delay_ms":1.0e3,
           "ping_timeout_ms":2,"remote_crud":true,"logged_in_user":"budi",
           "approved_paths":["/opt/tools/any desk",{"path":"C:\\T\\v.exe","tool":"vnc",
           "size":42,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})",
       withDefaults([](Settings& s) {
         s.serverUrl = "  https://h:9/api/ ";  // a non-blank address is kept exactly
         s.apiToken = "tok";
         s.exePaths = {{"AnyDesk", ""}, {"SSH", "/usr/bin/ssh"}};
         s.autoLockMin = INT64_MAX;
         s.pipeDelayMs = 1000;
         s.pingTimeoutMs = 2;
         s.loggedInUser = "budi";
         // A plain string is an earlier version's approval: kept, to be given again.
         s.approvedPaths = {{"/opt/tools/any desk", "", 0, ""},
                            {"C:\\T\\v.exe", "vnc", 42, std::string(64, 'a')}};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = loadWith(c.file);
    ASSERT_TRUE(r.store);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.store->get(), c.want);
    // Load never rewrites an existing file, even when normalisation changed values.
    EXPECT_EQ(readAll(file_), c.file);
  }
}

TEST_F(SettingsTest, UnreadableFilesFailAndStayUntouched) {
  const char* cases[] = {
      R"({"auto_lock_min":"5"})",
      R"({"auto_lock_min":1.5})",
      R"({"ping_timeout_ms":1e30})",
      R"({"pipe_delay_ms":9223372036854775808})",
      R"({"remote_crud":"true"})",
      R"({"server_url":5})",
      R"({"exe_paths":["a"]})",
      R"({"exe_paths":{"SSH":1}})",
      R"({"approved_paths":"/usr/bin/x"})",
      R"({"approved_paths":[1]})",
      // An approval object that could fit no file, or pass for an earlier version's.
      R"({"approved_paths":[{"path":"/x","tool":"custom","size":1,"sha256":""}]})",
      R"({"approved_paths":[{"path":"/x","tool":"custom","size":1,"sha256":"ABC"}]})",
      R"({"approved_paths":[{"path":"/x","tool":"","size":1,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})",
      R"({"approved_paths":[{"path":"/x","tool":"custom","size":-1,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})",
      R"({"server_url":"x",})",
      R"({} {})",
      R"([])",
      R"("text")",
      "",
      "{\"logged_in_user\":\"\xff\"}",
  };
  for (const char* file : cases) {
    SCOPED_TRACE(file);
    auto r = loadWith(file);
    EXPECT_FALSE(r.store);
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.error->message.empty());
    EXPECT_EQ(readAll(file_), file);
    EXPECT_EQ(tmpFilesIn(dir_), 0);
  }
}

TEST_F(SettingsTest, LoadFailsWhenTheFolderCannotBeMadeOrRead) {
  writeAll(root_ / "plain-file", "x");
  auto r = settings::load((root_ / "plain-file" / "data").string());
  EXPECT_FALSE(r.store);
  EXPECT_TRUE(r.error);

  fs::create_directories(file_);  // settings.json is a folder: reading fails, not "missing"
  r = settings::load(dir_.string());
  EXPECT_FALSE(r.store);
  EXPECT_TRUE(r.error);
}

TEST_F(SettingsTest, TokenIsProtectedAtRest) {
  // A file written earlier holds the token in plain text; it loads and stays plain until the
  // next write.
  const std::string old = R"({"api_token":"plain-secret-123"})";
  auto r = loadWith(old);
  ASSERT_TRUE(r.store);
  EXPECT_EQ(r.store->get().apiToken, "plain-secret-123");
  EXPECT_EQ(readAll(file_), old);

  ASSERT_TRUE(r.store->update([](Settings&) {}));
  const std::string written = readAll(file_);
  EXPECT_EQ(written.find("plain-secret-123"), std::string::npos);
  EXPECT_NE(written.find(R"("api_token": "olp1:)"), std::string::npos) << written;

  auto again = settings::load(dir_.string());
  ASSERT_TRUE(again.store);
  EXPECT_EQ(again.store->get().apiToken, "plain-secret-123");

  // A token that cannot be opened (another account's key) loads as no token; the file keeps
  // it until the next write.
  ::setenv("XDG_DATA_HOME", (root_ / "other-keys").c_str(), 1);
  protect::testing::resetKeyCache();
  auto foreign = settings::load(dir_.string());
  ASSERT_TRUE(foreign.store);
  EXPECT_FALSE(foreign.error);
  EXPECT_EQ(foreign.store->get().apiToken, "");
  EXPECT_EQ(readAll(file_), written);
}

TEST_F(SettingsTest, FileLayoutIsExact) {
  auto r = settings::load(dir_.string());
  ASSERT_TRUE(r.store);
  ASSERT_TRUE(r.store->update([](Settings& s) {
    s.exePaths = {{"VNC", "/opt/vnc viewer"}, {"AnyDesk", "C:\\Tools\\\"any\".exe"}};
    s.loggedInUser = "dewi ✓";
    s.remoteCrud = false;
    s.autoLockMin = 0;  // normalised before the write
    s.approvedPaths = {{"/opt/a b/tool", "", 0, ""},
                       {"C:\\x.exe", "anydesk", 7, std::string(64, 'f')}};
  }));
  EXPECT_EQ(readAll(file_), R"({
  "server_url": "http://127.0.0.1:8012",
  "api_token": "",
  "exe_paths": {
    "AnyDesk": "C:\\Tools\\\"any\".exe",
    "VNC": "/opt/vnc viewer"
  },
  "auto_lock_min": 5,
  "pipe_delay_ms": 350,
  "ping_timeout_ms": 1500,
  "remote_crud": false,
  "logged_in_user": "dewi ✓",
  "approved_paths": [
    "/opt/a b/tool",
    {
      "path": "C:\\x.exe",
      "tool": "anydesk",
      "size": 7,
      "sha256": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    }
  ]
})");
  EXPECT_EQ(modeOf(file_), 0600u);
}

TEST_F(SettingsTest, GetReturnsAnIndependentCopy) {
  auto r = settings::load(dir_.string());
  ASSERT_TRUE(r.store);
  ASSERT_TRUE(r.store->update([](Settings& s) { (*s.exePaths)["SSH"] = "/usr/bin/ssh"; }));
  Settings copy = r.store->get();
  (*copy.exePaths)["SSH"] = "changed";
  (*copy.exePaths)["VNC"] = "added";
  copy.serverUrl = "changed";
  const Settings now = r.store->get();
  EXPECT_EQ(now.exePaths->size(), 1u);
  EXPECT_EQ(now.exePaths->at("SSH"), "/usr/bin/ssh");
  EXPECT_EQ(now.serverUrl, settings::kDefaultServerUrl);
}

TEST_F(SettingsTest, FailedWriteKeepsMemoryAndTheOldFile) {
  auto r = settings::load(dir_.string());
  ASSERT_TRUE(r.store);
  {
    testsupport::NoFileBytes full;
    auto w = r.store->update([](Settings& s) { s.loggedInUser = "siti"; });
    ASSERT_FALSE(w.has_value());
    EXPECT_FALSE(w.error().message.empty());
  }
  EXPECT_EQ(r.store->get().loggedInUser, "siti");
  EXPECT_EQ(readAll(file_), kDefaultFile);
  EXPECT_EQ(tmpFilesIn(dir_), 0) << "a failed write removes its temporary file";

  // The next write after the obstacle is gone stores the whole record.
  ASSERT_TRUE(r.store->update([](Settings&) {}));
  EXPECT_NE(readAll(file_).find(R"("logged_in_user": "siti")"), std::string::npos);
}

TEST_F(SettingsTest, FailedFirstWriteStillGivesTheStore) {
  testsupport::NoFileBytes full;
  auto r = settings::load(dir_.string());
  ASSERT_TRUE(r.store);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.store->get(), settings::defaults());
  EXPECT_FALSE(fs::exists(file_));
}

// Temporary files another writer left behind (the fixed name older versions used, and a killed
// writer's) are neither reused nor removed, and do not stand in the way.
TEST_F(SettingsTest, LeftoverTmpFilesAreLeftAlone) {
  auto r = settings::load(dir_.string());
  ASSERT_TRUE(r.store);
  for (const char* name : {"settings.json.tmp", "settings.json.Ab12Cd.tmp"}) {
    writeAll(dir_ / name, std::string(10000, 'x'));
    fs::permissions(dir_ / name, fs::perms::all);
  }
  ASSERT_TRUE(r.store->update([](Settings& s) { s.loggedInUser = "a"; }));
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(tmpFilesIn(dir_), 2);
  EXPECT_EQ(readAll(dir_ / "settings.json.tmp"), std::string(10000, 'x'));
  auto again = settings::load(dir_.string());
  ASSERT_TRUE(again.store);
  EXPECT_EQ(again.store->get().loggedInUser, "a");
}

TEST(SettingsSave, AppliesThePagesChanges) {
  struct Case {
    const char* name;
    Settings given;
    void (*want)(Settings&);
  };
  const auto stored = [] {
    Settings s = settings::defaults();
    s.serverUrl = "http://old:1";
    s.apiToken = "old-token";
    s.exePaths = {{"AnyDesk", "/a"}, {"SSH", "/s"}};
    s.loggedInUser = "budi";
    return s;
  }();
  const auto given = [](const char* url, const char* token,
                        std::optional<std::map<std::string, std::string>> paths = std::nullopt) {
    Settings s;
    s.serverUrl = url;
    s.apiToken = token;
    s.exePaths = std::move(paths);
    return s;
  };
  const Case cases[] = {
      {"three trailing slashes", given("http://h:8///", "old-token"),
       [](Settings& s) { s.serverUrl = "http://h:8"; }},
      {"url trimmed then slashes", given(" \thttps://h/api/ \n", "old-token"),
       [](Settings& s) { s.serverUrl = "https://h/api"; }},
      {"empty url keeps the stored one", given("", "old-token"), [](Settings&) {}},
      {"blank url keeps the stored one", given("   ", "old-token"), [](Settings&) {}},
      {"only a slash becomes the default address", given("/", "old-token"),
       [](Settings& s) { s.serverUrl = settings::kDefaultServerUrl; }},
      {"token trimmed", given("", "  new-token \u00a0"),
       [](Settings& s) { s.apiToken = "new-token"; }},
      {"empty token keeps the stored one", given("", ""), [](Settings&) {}},
      {"same origin in another spelling keeps it", given("HTTP://Old:1/api/", ""),
       [](Settings& s) { s.serverUrl = "HTTP://Old:1/api"; }},
      {"another port clears it", given("http://old:2", ""),
       [](Settings& s) { s.serverUrl = "http://old:2", s.apiToken = ""; }},
      {"another host clears it", given("http://new:1", "  "),
       [](Settings& s) { s.serverUrl = "http://new:1", s.apiToken = ""; }},
      {"another scheme clears it", given("https://old:1", ""),
       [](Settings& s) { s.serverUrl = "https://old:1", s.apiToken = ""; }},
      {"user information does not hide another host", given("http://old:1@evil:1", ""),
       [](Settings& s) { s.serverUrl = "http://old:1@evil:1", s.apiToken = ""; }},
      // Addresses that one parser reads as the old server and another as a new host.
      {"a backslash before user information clears it", given("http://evil:1\\@old:1", ""),
       [](Settings& s) { s.serverUrl = "http://evil:1\\@old:1", s.apiToken = ""; }},
      {"a query posing as user information clears it", given("http://old:1?@evil:1/", ""),
       [](Settings& s) { s.serverUrl = "http://old:1?@evil:1", s.apiToken = ""; }},
      {"a fragment posing as user information clears it", given("http://old:1#@evil:1/", ""),
       [](Settings& s) { s.serverUrl = "http://old:1#@evil:1", s.apiToken = ""; }},
      {"another origin with its own token takes that", given("http://new:1", "new-token"),
       [](Settings& s) { s.serverUrl = "http://new:1", s.apiToken = "new-token"; }},
      {"exe paths merged with trimmed values",
       given("", "old-token",
             std::map<std::string, std::string>{{"AnyDesk", "  /new any  "}, {" VNC", "   "}}),
       [](Settings& s) {
         s.exePaths = {{"AnyDesk", "/new any"}, {"SSH", "/s"}, {" VNC", ""}};
       }},
      {"empty exe paths change nothing",
       given("", "old-token", std::map<std::string, std::string>{}), [](Settings&) {}},
      {"other members ignored",
       [&] {
         Settings s = given("", "old-token");
         s.autoLockMin = 30;
         s.pipeDelayMs = 1;
         s.pingTimeoutMs = 2;
         s.remoteCrud = false;
         s.loggedInUser = "mallory";
         s.approvedPaths = {
             {"/tmp/evil", "", 0, ""}};  // approvals change only through their own calls
         return s;
       }(),
       [](Settings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings got = stored;
    settings::applySave(got, c.given);
    got = settings::SettingsStore::normalize(std::move(got));
    Settings want = stored;
    c.want(want);
    EXPECT_EQ(got, want);
  }
}

TEST(SettingsSave, TheTokenIsClearedOnlyOnPurposeOrByAnotherOrigin) {
  Settings s = settings::defaults();
  s.serverUrl = "http://h:8012";
  s.apiToken = "old-token";
  Settings given;
  settings::applySave(s, given, /*clearToken=*/true);
  EXPECT_EQ(s.apiToken, "");
  given.apiToken = "new-token";
  settings::applySave(s, given, /*clearToken=*/true);  // a new token replaces it anyway
  EXPECT_EQ(s.apiToken, "new-token");
  // The default port is the same origin.
  given = Settings{};
  given.serverUrl = "http://h:80/";
  s.serverUrl = "http://h";
  settings::applySave(s, given);
  EXPECT_EQ(s.apiToken, "new-token");
  // An address that blanks out becomes the default one: another origin.
  given.serverUrl = "/";
  settings::applySave(s, given);
  EXPECT_EQ(s.apiToken, "");
}

TEST(SettingsSave, ReadsTheClearRequestBesideTheRecord) {
  auto doc = jsonio::parse(R"({"server_url":"http://h","clear_api_token":true})");
  ASSERT_TRUE(doc);
  auto save = settings::readPageSave(*doc);
  ASSERT_TRUE(save) << save.error().message;
  EXPECT_TRUE(save->clearApiToken);
  EXPECT_EQ(save->given.serverUrl, "http://h");
  for (const char* json : {R"({"server_url":"http://h"})", R"({"clear_api_token":null})", "null"}) {
    auto d = jsonio::parse(json);
    ASSERT_TRUE(d);
    EXPECT_FALSE(settings::readPageSave(*d).value().clearApiToken) << json;
  }
  auto bad = jsonio::parse(R"({"clear_api_token":"ya"})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(settings::readPageSave(*bad).has_value());
}

TEST(SettingsSave, ReadsThePagesObjectWithZeroValues) {
  auto doc = jsonio::parse(R"({"server_url":"http://h","api_token":"t","exe_paths":{}})");
  ASSERT_TRUE(doc);
  auto s = settings::readPageSettings(*doc);
  ASSERT_TRUE(s) << s.error().message;
  Settings want;
  want.serverUrl = "http://h";
  want.apiToken = "t";
  want.exePaths.emplace();
  EXPECT_EQ(*s, want);  // autoLockMin 0, remoteCrud false: zero values, not defaults

  auto null = jsonio::parse("null");
  ASSERT_TRUE(null);
  EXPECT_EQ(*settings::readPageSettings(*null), Settings{});

  for (const char* bad : {R"({"api_token":5})", R"({"auto_lock_min":"30"})", "[]", R"("x")"}) {
    auto d = jsonio::parse(bad);
    ASSERT_TRUE(d);
    EXPECT_FALSE(settings::readPageSettings(*d).has_value()) << bad;
  }
}

TEST(SettingsSave, WritesThePageFormWithoutTheToken) {
  Settings s = settings::defaults();
  s.apiToken = "plain";
  s.exePaths.reset();
  jsonio::Writer w;
  settings::writeJson(w, s);
  EXPECT_EQ(w.take(),
            R"({"server_url":"http://127.0.0.1:8012","api_token":"","api_token_set":true,)"
            R"("exe_paths":{},"auto_lock_min":5,"pipe_delay_ms":350,"ping_timeout_ms":1500,)"
            R"("remote_crud":true,"logged_in_user":"","approved_paths":[],)"
            R"("server_plain_http":false})");
  s.apiToken.clear();
  jsonio::Writer none;
  settings::writeJson(none, s);
  EXPECT_NE(none.take().find(R"("api_token":"","api_token_set":false,)"), std::string::npos);
}

TEST(SettingsSave, AnApprovalHoldsForOnePathToolAndFile) {
  using settings::Approval;
  const std::string d1(64, '1'), d2(64, '2');
  Settings s = settings::defaults();
  s.approvedPaths = {{"/opt/b", "", 0, ""}, {"/opt/a", "custom", 5, d1}};
  // An earlier version's approval never lets the program run.
  EXPECT_EQ(settings::findApproval(s, "/opt/b", "custom"), nullptr);
  // Approving again replaces it, and the same path for the same tool later replaces that.
  settings::approvePath(s, {"  /opt/b \t", "custom", 5, d1});
  settings::approvePath(s, {"/opt/b", "custom", 6, d2});
  settings::approvePath(s, {"/opt/b", "ssh", 5, d1});
  settings::approvePath(s, {"   ", "custom", 1, d1});
  EXPECT_EQ(s.approvedPaths, (std::vector<Approval>{{"/opt/a", "custom", 5, d1},
                                                    {"/opt/b", "custom", 6, d2},
                                                    {"/opt/b", "ssh", 5, d1}}));
  ASSERT_NE(settings::findApproval(s, "/opt/b", "custom"), nullptr);
  EXPECT_EQ(settings::findApproval(s, "/opt/b", "custom")->sha256, d2);
  EXPECT_EQ(settings::findApproval(s, "/opt/b", "vnc"), nullptr);
  EXPECT_EQ(settings::findApproval(s, "/opt/B", "custom"), nullptr);
  EXPECT_EQ(settings::findApproval(s, "/opt/b ", "custom"), nullptr);
  // Withdrawing a path takes it out for every tool.
  settings::revokePath(s, " /opt/b ");
  EXPECT_EQ(s.approvedPaths, (std::vector<Approval>{{"/opt/a", "custom", 5, d1}}));
}

TEST(SettingsSave, OnlyPlainHttpToAnotherMachineSendsInTheClear) {
  const std::pair<const char*, bool> cases[] = {
      {"http://10.0.0.5:8012", true},
      {"HTTP://Server.Example", true},
      {"http://user@192.168.1.2/api", true},
      {"http://10.0.0.5\\@127.0.0.1", true},  // no clear origin: it warns
      {"http://127.0.0.1.evil.example", true},
      {"http://[fe80::1]:80", true},
      {"https://10.0.0.5", false},
      {"http://127.0.0.1:8012", false},
      {"http://127.9.8.7", false},
      {"http://LOCALHOST:9", false},
      {"http://[::1]:8012/", false},
      {"", false},
      {"ftp://10.0.0.5", false},
  };
  for (const auto& [url, want] : cases) {
    EXPECT_EQ(settings::sendsInTheClear(url), want) << url;
  }
}

TEST(SettingsDataDir, FollowsAppDataThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> appdata, home;
    std::string want;
  };
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string pwHome = pw->pw_dir;
  const Case cases[] = {
      {"appdata set", "/x/Roaming", "/home/u", "/x/Roaming/OrvanLink"},
      {"appdata with trailing slash", "/x/Roaming/", "/home/u", "/x/Roaming/OrvanLink"},
      {"appdata used unchanged", " /x y ", "/home/u", " /x y /OrvanLink"},
      {"appdata empty", "", "/home/u", "/home/u/.config/orvanlink"},
      {"appdata unset", std::nullopt, "/home/u", "/home/u/.config/orvanlink"},
      {"no HOME: the password database", std::nullopt, std::nullopt, pwHome + "/.config/orvanlink"},
  };
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.appdata ? ::setenv("APPDATA", c.appdata->c_str(), 1) : ::unsetenv("APPDATA");
    c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
    auto got = settings::dataDir();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  ::unsetenv("APPDATA");
  ::setenv("HOME", savedHome.c_str(), 1);
}
