// App driven through its bound-method table against the demo server, with real data folders,
// real cache files and real child processes (the recorder under the tools' names).

#include <sys/stat.h>

#include <mutex>
#include <regex>
#include <tuple>

#include "orvanlink/protect/protect.hpp"
#include "orvanlink/sync/transport.hpp"
#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

// The launches' start events; a quick tool may have ended already, which its own test covers.
std::vector<FakeWindow::Event> startEvents(std::vector<FakeWindow::Event> events) {
  // Matches the event's raw JSON text, so it relies on the action member being written without a
  // space after the colon. The vector came in by value, so only the copy loses its exit events.
  // What remains can be counted: one successful launch leaves one event, whether or not the tool
  // has already ended.
  std::erase_if(events, [](const FakeWindow::Event& e) {
    return e.data.find(R"("action":"exit")") != std::string::npos;
  });
  return events;
}

// Finds the record by the prefix name plus a dash, so that asking for tool.exe cannot pick up a
// longer file name that merely starts the same way. Directory order is unspecified: after two runs
// of the same tool either record may come back. No match gives an empty string, which callers poll
// on while the child has yet to write its record.
std::string record(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(name + "-", 0) == 0) return readText(e.path());
  }
  return "";
}

// Gives the member names in document order, so comparing the result with a list checks the order
// of the members as well as their presence. The value must be a JSON object.
std::vector<std::string> keysOf(const jsonio::Value& obj) {
  std::vector<std::string> keys;
  for (const auto& m : obj.GetObject()) keys.emplace_back(m.name.GetString());
  return keys;
}

// Writes compact JSON without spaces or line breaks, the form the bound methods answer in, so the
// text can be compared directly with a call's json. The buffer's size is passed along, so the
// string does not end early at a zero byte.
std::string toJson(const jsonio::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return {buf.GetString(), buf.GetSize()};
}

// The struct starts zeroed and the result of stat is not looked at, so a path that cannot be read
// gives 0, which matches none of the modes the tests expect. The mask drops the file type and
// leaves the permission bits.
int modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

// The demo server, the copied tools and the record folder are made once and shared by the whole
// suite, while the data folder, tracker, App, method table and window belong to one test. Calling
// start() again within a test puts a new App on the same data folder and tracker, which is how the
// tests play a restart. Tests therefore change shared state only through things that SetUp and
// TearDown put back.
class AppIT : public ::testing::Test {
 public:
  // Env comes first because the other folders, the demo server's included, lie under its root. The
  // environment variables are set last but still before the first App exists: child processes
  // inherit them, and changing the environment while other threads read it is not allowed.
  static void SetUpTestSuite() {
    env_ = new Env("orvanlink-app-it");
    demo_ = new DemoServer(env_->root() / "demo");
    tools_ = env_->root() / "tools";
    rec_ = env_->root() / "rec";
    fs::create_directories(tools_);
    fs::create_directories(rec_);
    fs::create_directories(env_->root() / "nopath");
    const fs::path recorder = fs::path(binDir()) / "orvanlink-test-recorder";
    // The same recorder binary stands in for three programs, and its record file is found by the
    // name it was run under. AnyDesk.exe has a name the launcher knows, tool.exe is an ordinary
    // custom tool, and sleeper.exe is the one told through the environment to linger, so that
    // there is a running process to kill.
    for (const char* n : {"AnyDesk.exe", "tool.exe", "sleeper.exe"}) {
      fs::copy_file(recorder, tools_ / n);
    }
    // Set once, before any launch thread exists; nothing is found on the search path.
    ::setenv("PATH", (env_->root() / "nopath").c_str(), 1);
    ::setenv("ORVANLINK_RECORD_DIR", rec_.c_str(), 1);
    ::setenv("ORVANLINK_RECORD_SLEEP_MS", "sleeper.exe=60000,0", 1);
  }
  // The reverse of the set-up order: the demo server's folder lies inside Env's root, so the
  // server goes before the root does.
  static void TearDownTestSuite() {
    delete demo_;
    delete env_;
  }

 protected:
  // A fatal failure here keeps the test body from running, so no test goes on against a server
  // that did not come up. The record folder is shared by the suite and is emptied here; otherwise
  // record() could return an earlier test's run and the checks that nothing was started would
  // fail.
  void SetUp() override {
    ASSERT_TRUE(demo_->ok());
    // The path is not handed to the App in start(); the App finds the folder by itself, and one
    // test checks that dataDir() agrees with this value. A test that takes a fresh folder halfway
    // through must therefore make a new App afterwards.
    data_ = env_->freshDataDir();
    for (const auto& e : fs::directory_iterator(rec_)) fs::remove(e.path());
  }
  void TearDown() override {
    // Ends whatever this test's Apps left running, such as a sleeper that was never killed. The
    // catalog is then put back because the demo server outlives the test, and many tests count on
    // the sample's 71 devices.
    for (int64_t pid : tracker_->list()) tracker_->kill(pid);
    demo_->resetCatalog();
  }

  // Makes the App; with `settingsJson`, settings.json exists before start-up. Started, it is
  // signed in as "demo".
  void start(const std::optional<std::string>& settingsJson = std::nullopt,
             bool runStartup = true) {
    // The file has to be in place before startup(), which reads it. Without an argument nothing is
    // written, so whatever settings.json an earlier start left in the folder is used again:
    // start(settings) followed by start() is a restart with the same settings. The text is written
    // as given, so it may also be broken JSON.
    if (settingsJson) {
      fs::create_directories(data_);
      writeText(data_ / "settings.json", *settingsJson);
    }
    app_ = std::make_shared<app::App>(tracker_);
    table_ = app::bindMethods(app_);
    // A new window for each start, so the counters and the event list begin at zero and a restart
    // does not see what the previous App did.
    ctx_ = std::make_shared<FakeWindow>();
    // With runStartup false the caller can put in a clock or a transport first and then has to
    // call startup() and signedIn() itself, in that order: signing in needs the store.
    if (runStartup) {
      app_->startup(ctx_);
      signedIn();
    }
  }
  void signedIn() {
    // Does nothing when the settings did not load, since there is then no store to sign in to, and
    // nothing when the user kept in settings.json is already signed in. A restart thus keeps the
    // user it found.
    if (app_->store() && c("IsLoggedIn").json == "false") markSignedIn(*app_);
  }
  void startConfigured() { start(settingsFile(demo_->url(), DemoServer::kToken)); }
  // cache.json once the App has written what it installed (a sync answers before that).
  std::string cacheText() {
    EXPECT_TRUE(app_->flushCache());
    return readText(data_ / "cache.json");
  }

  Call c(const std::string& m, std::string_view args = "[]") { return call(table_, m, args); }
  // For calls that should succeed. A failure is recorded with the method's name and its error, and
  // the caller then gets a JSON null instead of the answer, so the message appears next to
  // whatever fails as a result.
  jsonio::Document ok(const std::string& m, std::string_view args = "[]") {
    auto r = c(m, args);
    EXPECT_TRUE(r.ok) << m << ": " << r.error;
    return parsed(r.ok ? r.json : "null");
  }
  // The counterpart of ok(): returns the error text of a call that should fail. If the call
  // succeeds, the recorded failure shows the JSON it answered with.
  std::string err(const std::string& m, std::string_view args = "[]") {
    auto r = c(m, args);
    EXPECT_FALSE(r.ok) << m << " succeeded: " << r.json;
    return r.error;
  }
  void saveSettings(const std::string& url, const std::string& token,
                    const std::string& exePaths = "{}") {
    // The settings record is the single argument, so it is wrapped in an array. The fatal check
    // leaves only this helper, not the test that called it; the test goes on after the recorded
    // failure. Leaving exePaths out sends an empty map.
    auto r = c("SaveSettings", "[" + settingsFile(url, token, exePaths) + "]");
    ASSERT_TRUE(r.ok) << r.error;
  }

  // Plain pointers rather than objects, so that they are built and destroyed in the suite's set-up
  // and tear-down, in a chosen order, and not at program start and exit.
  static Env* env_;
  static DemoServer* demo_;
  static fs::path tools_, rec_;
  fs::path data_;
  // One tracker for all Apps of a test: a child started before a restart is still listed
  // afterwards, and TearDown can reach it.
  std::shared_ptr<launcher::ProcessTracker> tracker_ = std::make_shared<launcher::ProcessTracker>();
  std::shared_ptr<app::App> app_;
  shell::MethodTable table_;
  std::shared_ptr<FakeWindow> ctx_;
};

Env* AppIT::env_ = nullptr;
DemoServer* AppIT::demo_ = nullptr;
fs::path AppIT::tools_, AppIT::rec_;

// Date and time in whole seconds, then Z or an offset such as +07:00. It is used with regex_match,
// which must match the whole text, so fractions of a second are refused.
const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");

// startup() is never called, so the App has no store. The test walks through the methods in that
// state and expects one of three things: an error that names the missing settings, a harmless zero
// value, or the signed-out refusal.
TEST_F(AppIT, WithoutAStoreEveryMethodSaysSo) {
  start(std::nullopt, /*runStartup=*/false);
  EXPECT_EQ(err("TestServer"), "pengaturan belum siap");
  EXPECT_EQ(err("Login", R"(["demo","demo123"])"), "pengaturan belum siap");
  EXPECT_EQ(err("SaveSettings", "[{}]"), "settings tidak siap");
  EXPECT_EQ(c("Status").json,
            R"({"connected":false,"server_url":"http://127.0.0.1:8012","devices":0,)"
            R"("categories":0,"message":"","has_server_config":false,)"
            R"("plain_http":false})");
  // Entry i belongs to entry i of the methods array below, so both lists must keep the same order
  // and length. Only the json part is compared.
  Call expected[] = {{true, "\"\"", ""},  {true, "false", ""}, {true, "\"\"", ""},
                     {true, "false", ""}, {true, "null", ""},  {true, "0", ""},
                     {true, "false", ""}, {true, "true", ""}};
  const char* methods[] = {"LastSyncAt", "IsLoggedIn",         "CurrentUser", "IsMaximised",
                           "Logout",     "GetCatalogRevision", "IsLocked",    "Unlock"};
  for (size_t i = 0; i < std::size(methods); ++i) {
    // Unlock is the one method here that takes an argument. While the App is not locked it answers
    // true, whatever the password; after the Lock at the end of this test the same call is an
    // error.
    auto r = c(methods[i], methods[i] == std::string("Unlock") ? R"(["x"])" : "[]");
    EXPECT_TRUE(r.ok) << methods[i];
    EXPECT_EQ(r.json, expected[i].json) << methods[i];
  }
  // Window operations before start-up do nothing.
  for (const char* m : {"MinimiseWindow", "ToggleMaximise", "CloseWindow"}) EXPECT_TRUE(c(m).ok);
  // ctx_ exists but was never handed to the App, because startup() did not run. None of the
  // counters goes below zero, so a sum of zero means that each of them is zero.
  EXPECT_EQ(ctx_->minimised + ctx_->toggled + ctx_->quits + ctx_->maximised, 0);
  EXPECT_EQ(c("GetSettings").json,
            R"({"server_url":"http://127.0.0.1:8012","api_token":"","api_token_set":false,)"
            R"("exe_paths":{},"auto_lock_min":5,"pipe_delay_ms":350,"ping_timeout_ms":1500,)"
            R"("remote_crud":true,"logged_in_user":"","approved_paths":[],)"
            R"("server_plain_http":false})");
  EXPECT_EQ(err("ApprovePath", R"(["/usr/bin/x","Custom"])"), "settings tidak siap");
  EXPECT_EQ(err("RevokePath", R"(["/usr/bin/x"])"), "settings tidak siap");
  // Nobody can be signed in: the catalog methods refuse.
  const std::pair<const char*, const char*> catalog[] = {
      {"Sync", "[]"},
      {"GetDevices", "[]"},
      {"GetCategories", "[]"},
      {"GetLocations", "[]"},
      {"GetCatalogChanges", R"([0, ""])"},
      {"Search", R"(["x"])"},
      {"LaunchEntry", R"(["d","e"])"},
      {"Launch", R"(["d","n","custom","h","","","/x"])"},
      {"GetUserLists", "[]"},
      {"SetFavourite", R"(["d", true])"},
      {"NoteLaunch", R"(["d", "e"])"},
      {"CheckReachability", R"([["d1"]])"},
      {"GetProcesses", "[]"},
      {"KillProcess", "[1]"},
  };
  // The arguments are well formed on purpose: a wrong list would be refused by the argument
  // checks, and the test would not show that the sign-in check is what stops the call.
  for (const auto& [m, args] : catalog) EXPECT_EQ(err(m, args), app::kSignedOutError) << m;
  EXPECT_EQ(c("Version").json, "\"1.0.0\"");
  EXPECT_TRUE(c("GetToolKinds").ok);
  // Locked with nobody signed in: nothing to check a password against.
  EXPECT_EQ(c("Lock").json, "null");
  EXPECT_EQ(err("Unlock", R"(["x"])"), "tidak ada pengguna yang masuk");
}

TEST_F(AppIT, StatusFollowsEverySyncOutcome) {
  // A token of white space counts as configured for the status, not for a request.
  start(settingsFile(demo_->url(), "   "));
  EXPECT_TRUE(ok("Status")["has_server_config"].GetBool());
  // The error of a failed sync is also what the status reports afterwards, so the page can show
  // the reason without having made the call itself. The status message is checked right after.
  EXPECT_EQ(err("Sync"), "server URL atau API token belum diatur");
  EXPECT_EQ(std::string(ok("Status")["message"].GetString()),
            "server URL atau API token belum diatur");

  // Zero means that no catalog has been installed. The refused sync above did not count; the first
  // successful one below makes it 1.
  EXPECT_EQ(c("GetCatalogRevision").json, "0");
  saveSettings(demo_->url(), DemoServer::kToken);
  auto synced = c("Sync");
  ASSERT_TRUE(synced.ok) << synced.error;
  EXPECT_EQ(c("GetCatalogRevision").json, "1");
  // Sync answers with the same text that Status gives afterwards. The 71 devices and 6 categories
  // are those of the sample catalog and appear in several tests, so a change to the sample has to
  // be carried through all of them.
  EXPECT_EQ(synced.json, c("Status").json);
  EXPECT_EQ(synced.json, R"({"connected":true,"server_url":")" + demo_->url() +
                             R"(","devices":71,"categories":6,"message":"",)"
                             R"("has_server_config":true,"plain_http":false})");
  const std::string at = parsed(c("LastSyncAt").json).GetString();
  EXPECT_TRUE(std::regex_match(at, kRfc3339)) << at;
  const std::string devices = c("GetDevices").json;
  EXPECT_EQ(
      ok("GetLocations").Size(),
      parsed(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"))["locations"]
          .Size());

  // Search asks the server and changes nothing here; a blank query is the whole catalog.
  EXPECT_EQ(ok("Search", R"(["   "])").Size(), 71u);
  // Bounded on both sides instead of compared with an exact number: above zero shows that the
  // query found something, below 71 that it was applied at all. The lines after it check that
  // neither the catalog nor the status moved.
  const auto kasir = ok("Search", R"(["kasir"])");
  EXPECT_GT(kasir.Size(), 0u);
  EXPECT_LT(kasir.Size(), 71u);
  EXPECT_EQ(c("GetDevices").json, devices);
  EXPECT_EQ(c("Status").json, synced.json);

  // A failed sync after a good one keeps the catalog and the time, and says why.
  saveSettings(demo_->url(), "salah");
  const std::string why = err("Sync");
  // Only the start of the message is fixed, as the rest comes from the server. The full text is
  // kept in why, since the status and a Search with the same bad token must both report exactly
  // that.
  EXPECT_EQ(why.rfind("server 401", 0), 0u) << why;
  const auto st = ok("Status");
  EXPECT_FALSE(st["connected"].GetBool());
  EXPECT_EQ(st["devices"].GetInt64(), 71);
  EXPECT_EQ(std::string(st["message"].GetString()), why);
  EXPECT_EQ(parsed(c("LastSyncAt").json).GetString(), at);
  EXPECT_EQ(c("GetDevices").json, devices);
  EXPECT_EQ(err("Search", R"([""])"), why);
  EXPECT_EQ(c("GetCatalogRevision").json, "1");

  saveSettings(demo_->url(), DemoServer::kToken);
  EXPECT_TRUE(ok("Sync")["connected"].GetBool());
  EXPECT_EQ(std::string(ok("Status")["message"].GetString()), "");
}

// The page brings its catalog up to date from the revision it holds: the devices added (with
// their position), changed and removed since, in the page's form (never a password); the whole
// catalog when that revision is one this run no longer holds.
TEST_F(AppIT, CatalogChangesSinceTheRevisionThePageHolds) {
  startConfigured();
  ASSERT_TRUE(c("Sync").ok);
  ASSERT_EQ(c("GetCatalogRevision").json, "1");
  const std::string before = c("GetDevices").json;
  // Asks for the changes since a revision. The run names the App run that revision was counted in;
  // an empty run means that the caller does not name one.
  auto changes = [&](int64_t since, const std::string& run) {
    return c("GetCatalogChanges", "[" + std::to_string(since) + ", \"" + run + "\"]");
  };
  // Turns a list of devices into one compact text per device, so that lists compare record for
  // record with plain string equality.
  auto texts = [](const jsonio::Value& list) {
    std::vector<std::string> out;
    for (const auto& d : list.GetArray()) out.push_back(toJson(d));
    return out;
  };

  // One device renamed, one removed, one added with a password, in the server's order.
  const fs::path sample = fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json";
  auto doc = parsed(readText(sample));
  auto& a = doc.GetAllocator();
  auto& devs = doc["devices"];
  std::vector<std::string> secrets;
  // Collects each password of the sample that is not empty, so that the answers can be searched
  // for them. The assertion after the loop guards against a sample without passwords, for which
  // that search would pass without testing anything.
  for (const auto& d : devs.GetArray()) {
    if (!d.HasMember("credentials") || !d["credentials"].IsArray()) continue;
    for (const auto& r : d["credentials"].GetArray()) {
      if (r["password_enc"].GetStringLength() > 0)
        secrets.emplace_back(r["password_enc"].GetString());
    }
  }
  ASSERT_FALSE(secrets.empty());
  secrets.emplace_back("rahasia-baru-7");
  // Both identifiers are copied into strings before the array is changed. Erasing moves the
  // elements, so a pointer from GetString() taken now could afterwards show another device's text
  // or none.
  const std::string renamed = devs[0]["id"].GetString();
  const std::string removed = devs[1]["id"].GetString();
  devs[0]["name"].SetString("Nama baru", a);
  devs.Erase(devs.Begin() + 1);
  // A deep copy made with the document's allocator, so changing it leaves devs[2] alone. Device
  // and credential get new identifiers, so the copy counts as an added device and not as a second
  // one with a known id. It relies on devs[2] having at least one credential.
  jsonio::Value fresh(devs[2], a);
  fresh["id"].SetString("baru-1", a);
  fresh["credentials"][0]["id"].SetString("rem-baru", a);
  fresh["credentials"][0]["password_enc"].SetString("rahasia-baru-7", a);
  devs.PushBack(fresh, a);
  // Moves the new device from the end to index 3 by swapping it forward, which keeps the order of
  // the others. With 71 sample devices, one erased and one added, it starts at index 70 and the
  // swaps run from i = 70 down to i = 4. That index 3 is the position the delta must report
  // further down.
  for (rapidjson::SizeType i = devs.Size() - 1; i > 3; --i) devs[i].Swap(devs[i - 1]);
  demo_->setCatalog(toJson(doc));
  ASSERT_TRUE(c("Sync").ok);
  ASSERT_EQ(c("GetCatalogRevision").json, "2");
  const std::string now = c("GetDevices").json;

  const auto answer = changes(1, "");
  ASSERT_TRUE(answer.ok) << answer.error;
  for (const auto& secret : secrets) {
    EXPECT_EQ(answer.json.find(secret), std::string::npos) << "a password in the answer";
  }
  const auto delta = parsed(answer.json);
  // The members of a partial answer, in order. An answer with the whole catalog has a devices
  // member and no added member, which expectWhole checks, so whole has to be read before either is
  // used.
  EXPECT_EQ(keysOf(delta), (std::vector<std::string>{"run", "revision", "whole", "added", "changed",
                                                     "removed", "categories", "locations"}));
  const std::string run = delta["run"].GetString();
  EXPECT_FALSE(run.empty());
  EXPECT_EQ(delta["revision"].GetInt64(), 2);
  EXPECT_FALSE(delta["whole"].GetBool());
  ASSERT_EQ(delta["changed"].Size(), 1u);
  EXPECT_EQ(std::string(delta["changed"][0]["id"].GetString()), renamed);
  EXPECT_EQ(std::string(delta["changed"][0]["name"].GetString()), "Nama baru");
  ASSERT_EQ(delta["removed"].Size(), 1u);
  EXPECT_EQ(std::string(delta["removed"][0].GetString()), removed);
  ASSERT_EQ(delta["added"].Size(), 1u);
  // The position counts in the new list, after the removal, not in the list the page still holds.
  EXPECT_EQ(delta["added"][0]["at"].GetInt64(), 3);
  // The password member stays in the record but is blank, and has_password tells the page that
  // there is one. This covers added devices, whose record sits one level deeper, under device.
  const auto& entry = delta["added"][0]["device"]["credentials"][0];
  EXPECT_EQ(std::string(entry["password_enc"].GetString()), "");
  EXPECT_TRUE(entry["has_password"].GetBool());
  // Categories and locations are not given as differences: the answer holds the full lists,
  // identical to what the two getters return.
  EXPECT_EQ(toJson(delta["categories"]), c("GetCategories").json);
  EXPECT_EQ(toJson(delta["locations"]), c("GetLocations").json);

  // The delta applied to the devices held before gives the devices now, record for record.
  auto list = texts(parsed(before));
  // Each device's text starts with its id.
  std::erase_if(list,
                [&](const std::string& t) { return t.find("\"id\":\"" + removed + "\"") == 1; });
  for (auto& t : list) {
    if (t.find("\"id\":\"" + renamed + "\"") == 1) t = toJson(delta["changed"][0]);
  }
  // The insertion comes after the removal because the position belongs to the new list. Inserting
  // at 3 first and then erasing index 1 would leave the new device at index 2.
  list.insert(list.begin() + 3, toJson(delta["added"][0]["device"]));
  EXPECT_EQ(list, texts(parsed(now)));

  // The same delta with this run named; none at the installed revision.
  EXPECT_EQ(changes(1, run).json, answer.json);
  // A page that is already up to date gets an empty delta, not the whole catalog, so asking again
  // costs little.
  const auto none = parsed(changes(2, run).json);
  EXPECT_FALSE(none["whole"].GetBool());
  EXPECT_EQ(none["added"].Size() + none["changed"].Size() + none["removed"].Size(), 0u);

  // The whole catalog for a revision of another run, one not reached yet, or none.
  auto expectWhole = [&](int64_t since, const std::string& r, int64_t revision) {
    const auto got = changes(since, r);
    ASSERT_TRUE(got.ok) << got.error;
    for (const auto& secret : secrets) EXPECT_EQ(got.json.find(secret), std::string::npos);
    const auto whole = parsed(got.json);
    EXPECT_TRUE(whole["whole"].GetBool()) << since << " " << r;
    EXPECT_EQ(whole["revision"].GetInt64(), revision);
    EXPECT_EQ(toJson(whole["devices"]), c("GetDevices").json) << since << " " << r;
    EXPECT_FALSE(whole.HasMember("added"));
  };
  expectWhole(1, "lain", 2);
  expectWhole(3, "", 2);
  expectWhole(-1, "", 2);

  // Two installs later the first revision is too old; the second still spans both installs.
  for (const char* name : {"Nama kedua", "Nama ketiga"}) {
    devs[0]["name"].SetString(name, a);
    demo_->setCatalog(toJson(doc));
    ASSERT_TRUE(c("Sync").ok);
  }
  // Four installs in this run. From here revision 1, three steps back, is answered with the whole
  // catalog, while revision 2, two steps back, still gets a delta.
  ASSERT_EQ(c("GetCatalogRevision").json, "4");
  expectWhole(1, run, 4);
  const auto spanned = parsed(changes(2, run).json);
  EXPECT_FALSE(spanned["whole"].GetBool());
  // The same device was renamed twice between revisions 2 and 4. The delta lists it once, with the
  // last name, and does not replay the steps in between.
  ASSERT_EQ(spanned["changed"].Size(), 1u);
  EXPECT_EQ(std::string(spanned["changed"][0]["name"].GetString()), "Nama ketiga");
  EXPECT_EQ(spanned["added"].Size() + spanned["removed"].Size(), 0u);

  // A sign-out drops the catalog: after signing in again, nothing before it is known.
  ASSERT_TRUE(c("Logout").ok);
  ASSERT_TRUE(c("Login", R"(["demo", "demo123"])").ok);
  // The page held revision 4, the newest before the sign-out, and still gets everything. Signing
  // out and in again moved the revision on by two, from 4 to 6, so the number never falls back to
  // one the page may remember.
  expectWhole(4, run, 6);
  expectWhole(4, "", 6);
}

// Most polls bring the body installed last: it is recognised and not installed again (the
// page then fetches nothing), while the status and the last-sync time move on and cache.json's
// synced_at trails by at most kCacheLag. A failed cache write is retried by the next poll.
TEST_F(AppIT, AnIdenticalBodyKeepsTheCatalogAndRefreshesTheStatus) {
  using Clock = std::chrono::system_clock;
  // Cut to whole seconds, as the sync times are written without fractions. The clock stands still
  // unless the test moves it, so two times can be compared for equality as text.
  Clock::time_point now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  start(settingsFile(demo_->url(), DemoServer::kToken), /*runStartup=*/false);
  // The clock captures now by reference, so adding to now below is seen by the App at once. It is
  // set before startup(), so start-up already runs on the test's time.
  app_->setClock([&now] { return now; });
  app_->startup(ctx_);
  signedIn();
  const fs::path cache = data_ / "cache.json";
  auto cachedAt = [&] { return std::string(parsed(cacheText())["synced_at"].GetString()); };
  auto lastSyncAt = [&] { return std::string(parsed(c("LastSyncAt").json).GetString()); };

  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(c("GetCatalogRevision").json, "1");
  const std::string devices = c("GetDevices").json;
  const std::string first = lastSyncAt();
  // The first install writes the cache at once, so the file and the status carry the same time.
  // This value is the baseline for the lag checked below.
  EXPECT_EQ(cachedAt(), first);

  // A failure in between: the identical body afterwards still clears it.
  saveSettings(demo_->url(), "salah");
  EXPECT_FALSE(c("Sync").ok);
  saveSettings(demo_->url(), DemoServer::kToken);
  // Ten seconds lie well within the allowed lag: the last-sync time moves, the file keeps its old
  // synced_at, and the revision stays at 1. The detour through a wrong token did not make the App
  // forget which body it holds.
  now += std::chrono::seconds(10);
  const auto synced = ok("Sync");
  EXPECT_TRUE(synced["connected"].GetBool());
  EXPECT_EQ(std::string(synced["message"].GetString()), "");
  EXPECT_EQ(synced["devices"].GetInt64(), 71);
  EXPECT_EQ(c("GetCatalogRevision").json, "1");
  EXPECT_EQ(c("GetDevices").json, devices);
  EXPECT_NE(lastSyncAt(), first);
  EXPECT_EQ(cachedAt(), first) << "rewritten although it lagged by less than a minute";

  // The file is now behind by the ten seconds from before plus kCacheLag, so this poll has to
  // write it again although the body is still the same and the revision does not move.
  now += app::kCacheLag;
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(c("GetCatalogRevision").json, "1");
  EXPECT_EQ(cachedAt(), lastSyncAt());

  // A changed body is installed.
  auto doc = parsed(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"));
  doc["devices"][0]["name"].SetString("Nama baru", doc.GetAllocator());
  demo_->setCatalog(toJson(doc));
  // Only one second after the last write. A new body is written straight away; the allowed lag
  // applies to unchanged bodies alone.
  now += std::chrono::seconds(1);
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(c("GetCatalogRevision").json, "2");
  EXPECT_EQ(std::string(ok("GetDevices")[0]["name"].GetString()), "Nama baru");
  EXPECT_EQ(cachedAt(), lastSyncAt());

  // A cache write that failed (a folder stands where the file goes) is not forgotten: the next
  // identical poll writes, however recent the last good write was.
  doc["devices"][0]["name"].SetString("Nama lain", doc.GetAllocator());
  demo_->setCatalog(toJson(doc));
  const std::string before = cachedAt();
  // Swapping the file for a folder of the same name makes the write fail without touching
  // permissions. The time in the file was read beforehand, as the file is gone from here on.
  fs::remove(cache);
  fs::create_directory(cache);
  now += std::chrono::seconds(1);
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(c("GetCatalogRevision").json, "3");
  // flushCache() answers true although the folder still stands where the file belongs. True means
  // that the pending work is done, not that a file was written, so the file itself has to be
  // checked.
  ASSERT_TRUE(app_->flushCache());
  ASSERT_TRUE(fs::is_directory(cache));
  fs::remove(cache);
  now += std::chrono::seconds(1);
  // The body is the one installed a second ago, so the revision stays at 3. The file must appear
  // nevertheless, with the new name in it: the failed write is still owed.
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(c("GetCatalogRevision").json, "3");
  ASSERT_TRUE(app_->flushCache());
  ASSERT_TRUE(fs::is_regular_file(cache));
  EXPECT_EQ(cachedAt(), lastSyncAt());
  EXPECT_NE(cachedAt(), before);
  EXPECT_EQ(std::string(parsed(cacheText())["devices"][0]["name"].GetString()), "Nama lain");

  // After a start from the file no digest is known: the first sync installs what it gets.
  start(std::nullopt);
  EXPECT_EQ(c("GetCatalogRevision").json, "1");
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(c("GetCatalogRevision").json, "2");
}

// Polls ask only for a change of the body the catalog came from, and only the server that gave
// the validators sees them.
TEST_F(AppIT, PollsAskOnlyForAChangeOfWhatTheyHold) {
  // Passes each request on to the real transport and notes its address, its If-None-Match header
  // and the status that came back. The answers are the demo server's own; nothing is faked.
  struct Recording : sync::Transport {
    std::shared_ptr<sync::Transport> inner = sync::newTransport();
    std::mutex mu;
    std::vector<std::tuple<std::string, std::string, int>> seen;  // url, If-None-Match, status
    std::expected<sync::Response, sync::TransportError> roundTrip(const sync::Request& r) override {
      std::string cond;
      for (const auto& [name, value] : r.headers) {
        if (name == "If-None-Match") cond = value;
      }
      // The request runs outside the lock, which protects only the list, so a slow request does
      // not hold up another one or a call to last(). A request that got no response is noted with
      // status -1.
      auto resp = inner->roundTrip(r);
      std::lock_guard lock(mu);
      seen.emplace_back(r.url, cond, resp ? resp->status : -1);
      return resp;
    }
    // Needs at least one request to have been made: back() on an empty vector is undefined. It
    // returns a copy, taken under the lock.
    std::tuple<std::string, std::string, int> last() {
      std::lock_guard lock(mu);
      return seen.back();
    }
  };
  auto wire = std::make_shared<Recording>();
  start(settingsFile(demo_->url(), DemoServer::kToken), /*runStartup=*/false);
  // The transport is put in before startup(), so that no request can go out past the recorder.
  app_->setTransport(wire);
  app_->startup(ctx_);
  signedIn();

  ASSERT_TRUE(c("Sync").ok);
  const auto [url, none, full] = wire->last();
  EXPECT_EQ(none, "");
  EXPECT_EQ(full, 200);
  ASSERT_TRUE(c("Sync").ok);
  // The second poll sends back the tag from the first answer, and the server replies 304 without a
  // body. The tag is kept for comparison with the one used under the other address further down.
  const auto [url2, etag, notModified] = wire->last();
  EXPECT_TRUE(etag.starts_with("\"")) << etag;
  EXPECT_EQ(notModified, 304);
  EXPECT_EQ(c("GetCatalogRevision").json, "1");

  // The same server under another address: its first poll asks without the tag.
  const std::string other = "http://localhost:" + demo_->url().substr(demo_->url().rfind(':') + 1);
  saveSettings(other, DemoServer::kToken);
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(std::get<1>(wire->last()), "");
  EXPECT_EQ(std::get<2>(wire->last()), 200);
  EXPECT_EQ(c("GetCatalogRevision").json, "1") << "the same body is not installed again";
  // Having been given the tag under the new address as well, the App sends it there from the
  // second poll on. It is the same tag, since the body is the same.
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_EQ(std::get<1>(wire->last()), etag);
  EXPECT_EQ(std::get<2>(wire->last()), 304);
}

TEST_F(AppIT, CategoriesAreDerivedOnlyWhenTheServerSendsNone) {
  struct Case {
    const char* name;
    const char* categories;  // the payload's member ("" leaves it out)
    std::vector<std::string> deviceCats;
    const char* expected;
  };
  // Derived categories come in the order of first appearance, and names are compared exactly: A,
  // B, A and a blank give A with 2 and B with 1, while "a", "A" and "a " are three categories.
  // Devices with a blank category count nowhere. A list sent by the server stands as it is, even
  // an empty one or one whose counts do not fit the devices.
  const Case cases[] = {
      {"first appearance, exact counts",
       "null",
       {"A", "B", "A", ""},
       R"([{"name":"A","device_count":2},{"name":"B","device_count":1}])"},
      {"case matters",
       "null",
       {"a", "A", "a "},
       R"([{"name":"a","device_count":1},{"name":"A","device_count":1},)"
       R"({"name":"a ","device_count":1}])"},
      {"present but empty stays empty", "[]", {"A", "B"}, "[]"},
      {"no category anywhere", "null", {"", ""}, "[]"},
      {"server's own list wins",
       R"([{"name":"Z","device_count":9}])",
       {"A"},
       R"([{"name":"Z","device_count":9}])"},
  };
  startConfigured();
  for (const auto& tc : cases) {
    std::string json = "{";
    if (*tc.categories) json += std::string("\"categories\": ") + tc.categories + ", ";
    json += "\"devices\": [";
    // Builds a minimal device for each entry, with the identifiers d0, d1 and so on, so that the
    // only thing that varies between the cases is the category.
    for (size_t i = 0; i < tc.deviceCats.size(); ++i) {
      if (i) json += ",";
      json +=
          R"({"id": "d)" + std::to_string(i) + R"(", "category": )" + quote(tc.deviceCats[i]) + "}";
    }
    json += "]}";
    demo_->setCatalog(json);
    ASSERT_TRUE(c("Sync").ok) << tc.name;
    EXPECT_EQ(c("GetCategories").json, tc.expected) << tc.name;
    const auto cache = parsed(cacheText());
    // With nothing to derive, the page gets an empty list while the cache file keeps null, so the
    // file still shows that the server sent no list.
    if (std::string(tc.name) == "no category anywhere") {
      EXPECT_TRUE(cache["categories"].IsNull()) << tc.name;
      EXPECT_EQ(ok("Status")["categories"].GetInt64(), 0);
    }
  }
}

TEST_F(AppIT, CacheRoundTripKeepsPasswordsProtectedAtRest) {
  start();  // the program makes the data folder itself
  saveSettings(demo_->url(), DemoServer::kToken);
  ASSERT_TRUE(c("Sync").ok);
  ASSERT_TRUE(app_->flushCache());
  const fs::path cache = data_ / "cache.json";
  // File and folder are open to their owner alone. The loop below checks that no temporary file of
  // the write stays behind next to the cache.
  EXPECT_EQ(modeOf(cache), 0600);
  EXPECT_EQ(modeOf(data_), 0700);
  for (const auto& e : fs::directory_iterator(data_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }

  const std::string text = readText(cache);
  EXPECT_NE(text.back(), '\n');
  // The first 18 characters are the brace, the line break, two spaces, the quoted word categories,
  // the colon and a space. They pin the indentation and the first member; the check above pins
  // that no line break ends the file.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"categories\": ");
  const auto doc = parsed(text);
  EXPECT_EQ(keysOf(doc),
            (std::vector<std::string>{"categories", "devices", "locations", "synced_at"}));
  EXPECT_TRUE(std::regex_match(std::string(doc["synced_at"].GetString()), kRfc3339));
  // The catalog in memory holds the passwords in plain form. The loop compares it with the file by
  // position, device i and credential j, so it also relies on the file keeping the catalog's
  // order.
  const auto held = app_->snapshot();
  int protectedCount = 0;
  for (rapidjson::SizeType i = 0; i < doc["devices"].Size(); ++i) {
    const auto& creds = doc["devices"][i]["credentials"];
    if (!creds.IsArray()) continue;
    for (rapidjson::SizeType j = 0; j < creds.Size(); ++j) {
      const std::string stored = creds[j]["password_enc"].GetString();
      const std::string plain = held->devices[i].remotes->at(j).password;
      // An empty password stays empty in the file and is not protected, so a reader can tell "no
      // password" without unprotecting anything. Every other one must be marked as protected and
      // come back as the original text.
      if (plain.empty()) {
        EXPECT_EQ(stored, "");
        continue;
      }
      ++protectedCount;
      ASSERT_TRUE(protect::isProtected(stored)) << stored;
      EXPECT_EQ(protect::unprotect(stored).value_or(""), plain);
      // A very short password might equal some other member's text by chance, so the search of the
      // raw file is limited to those of six characters or more. The shorter ones are still covered
      // by the checks above.
      if (plain.size() >= 6) {
        EXPECT_EQ(text.find(quote(plain)), std::string::npos) << plain;
      }
    }
  }
  // Keeps the loop honest: if the sample lost its passwords, the checks inside would never run and
  // the test would pass all the same.
  EXPECT_GT(protectedCount, 50);

  // The next run shows the cached catalog, not connected and with no time of its own.
  const std::string devices = c("GetDevices").json;
  const std::string cats = c("GetCategories").json;
  const std::string locs = c("GetLocations").json;
  // A restart without any sync: whatever the getters return now came from cache.json. The server
  // is not asked, so the status says not connected and there is no last-sync time.
  start();
  EXPECT_EQ(c("GetCatalogRevision").json, "1");  // the catalog read from the file
  EXPECT_EQ(c("GetDevices").json, devices);
  EXPECT_EQ(c("GetCategories").json, cats);
  EXPECT_EQ(c("GetLocations").json, locs);
  EXPECT_EQ(c("LastSyncAt").json, "\"\"");
  const auto st = ok("Status");
  EXPECT_FALSE(st["connected"].GetBool());
  EXPECT_EQ(st["devices"].GetInt64(), 71);
  EXPECT_EQ(st["categories"].GetInt64(), 6);
  EXPECT_EQ(std::string(st["message"].GetString()), "");

  // An unchanged password keeps its protected text from write to write; a changed one does not.
  auto firstCred = [&] {
    const auto d = parsed(cacheText());
    return std::pair<std::string, std::string>(
        d["devices"][0]["credentials"][1]["password_enc"].GetString(),
        d["devices"][1]["credentials"][0]["password_enc"].GetString());
  };
  ASSERT_TRUE(c("Sync").ok);
  const auto before = firstCred();
  std::string catalog = readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json");
  auto changed = parsed(catalog);
  changed["devices"][0]["credentials"][1]["password_enc"].SetString("baru-sekali",
                                                                    changed.GetAllocator());
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  changed.Accept(w);
  demo_->setCatalog(sb.GetString());
  ASSERT_TRUE(c("Sync").ok);
  const auto after = firstCred();
  EXPECT_NE(after.first, before.first);
  EXPECT_EQ(protect::unprotect(after.first).value_or(""), "baru-sekali");
  EXPECT_EQ(after.second, before.second);
}

TEST_F(AppIT, PlainPasswordCacheIsReadThenProtectedAtTheNextWrite) {
  const std::string catalog =
      R"({"categories": null, "locations": null, "devices": [{"id": "d1", "name": "Kasir 1",)"
      R"( "credentials": [{"id": "r1", "app_type": "AnyDesk", "remote_id": "1",)"
      R"( "password_enc": "rahasia-lama"}]}]})";
  fs::create_directories(data_);
  writeText(data_ / "cache.json", catalog);
  // The server sends the same catalog that the file holds. The sync still installs and writes it,
  // because a start from the file knows no digest to recognise the body by, and that write
  // replaces the plain password with a protected one.
  demo_->setCatalog(catalog);
  startConfigured();
  const auto held = app_->snapshot();
  ASSERT_EQ(held->devices.size(), 1u);
  EXPECT_EQ(held->devices[0].remotes->at(0).password, "rahasia-lama");
  ASSERT_TRUE(c("Sync").ok);
  const std::string text = cacheText();
  EXPECT_EQ(text.find("rahasia-lama"), std::string::npos);
  const auto doc = parsed(text);
  EXPECT_EQ(protect::unprotect(doc["devices"][0]["credentials"][0]["password_enc"].GetString())
                .value_or(""),
            "rahasia-lama");
}

TEST_F(AppIT, UnusableCacheGivesAnEmptyCatalogUntilTheNextSync) {
  // A value protected under another user's key: another key file, then back to ours.
  const char* ownXdg = std::getenv("XDG_DATA_HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after the setenv that
  // follows.
  const std::string mine = ownXdg ? ownXdg : "";
  ::setenv("XDG_DATA_HOME", (env_->root() / "other-user").c_str(), 1);
  // The key is cached in the process, so changing the folder is not enough: without this reset the
  // value would be protected with our own key. The second reset, after the variable is put back,
  // makes the rest of the test use our key again.
  protect::testing::resetKeyCache();
  const std::string foreign = protect::protect("punya-orang-lain").value_or("");
  ::setenv("XDG_DATA_HOME", mine.c_str(), 1);
  protect::testing::resetKeyCache();
  ASSERT_TRUE(protect::isProtected(foreign));

  startConfigured();
  ASSERT_TRUE(c("Sync").ok);
  // The text of a real cache file; one case cuts it in half to get a file whose writing stopped
  // midway.
  const std::string good = cacheText();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{devices: ["},
      {"cut off halfway", good.substr(0, good.size() / 2)},
      {"empty file", ""},
      {"top level is a list", "[]"},
      {"devices of the wrong type", R"({"devices": "semua"})"},
      {"synced_at of the wrong type", R"({"devices": [], "synced_at": 5})"},
      {"another user's key",
       R"({"devices": [{"id": "d1", "credentials": [{"password_enc": )" + quote(foreign) + "}]}]}"},
  };
  for (const auto& tc : cases) {
    // Each case gets its own folder with only the damaged file in it, and a new App that reads it.
    // The catalog must then be empty as a whole: a single password that cannot be unprotected
    // drops the device too, not just the password. The sync that follows must work as usual and
    // replace the file with a complete one.
    data_ = env_->freshDataDir();
    fs::create_directories(data_);
    writeText(data_ / "cache.json", tc.text);
    startConfigured();
    EXPECT_EQ(c("GetDevices").json, "[]") << tc.name;
    EXPECT_EQ(ok("Status")["devices"].GetInt64(), 0) << tc.name;
    ASSERT_TRUE(c("Sync").ok) << tc.name;
    const auto rewritten = parsed(cacheText());
    EXPECT_EQ(rewritten["devices"].Size(), 71u) << tc.name;
  }
}

TEST_F(AppIT, SettingsThatDoNotLoadLeaveTheProgramWithoutAStore) {
  fs::create_directories(data_);
  writeText(data_ / "cache.json", R"({"devices": [{"id": "d1", "name": "dari cache"}]})");
  start(std::string("{\"server_url\": "));
  // Compares with an App that was never started, so the page sees the built-in defaults and
  // nothing half read from the broken file.
  EXPECT_EQ(c("GetSettings").json,
            call(app::bindMethods(std::make_shared<app::App>(nullptr)), "GetSettings").json);
  EXPECT_EQ(err("SaveSettings", "[{}]"), "settings tidak siap");
  EXPECT_EQ(err("Sync"), app::kSignedOutError);  // nobody can be signed in
  // The broken file is left exactly as it was, so its content is still there for someone to
  // repair. The SaveSettings just before was refused rather than writing over it.
  EXPECT_EQ(readText(data_ / "settings.json"), "{\"server_url\": ");
  // The cache is still read and the window still maximised; without settings nobody is signed
  // in to read it.
  EXPECT_EQ(app_->snapshot()->devices.size(), 1u);
  EXPECT_EQ(err("GetDevices"), app::kSignedOutError);
  EXPECT_TRUE(eventually([&] { return ctx_->maximised == 1; }));
}

TEST_F(AppIT, StartUpMaximisesLaterAndWindowOperationsReachTheShell) {
  startConfigured();
  EXPECT_EQ(ctx_->maximised, 0);  // not yet: the maximise is deferred
  EXPECT_TRUE(eventually([&] { return ctx_->maximised == 1; }));
  // The fake window keeps the state: the deferred maximise of the start made it true, and the
  // toggle turns it back. The test waits for that maximise first; otherwise it could arrive after
  // the toggle and upset the result.
  EXPECT_EQ(c("IsMaximised").json, "true");
  EXPECT_EQ(c("ToggleMaximise").json, "null");
  EXPECT_EQ(c("IsMaximised").json, "false");
  EXPECT_TRUE(c("MinimiseWindow").ok);
  EXPECT_TRUE(c("CloseWindow").ok);
  EXPECT_EQ(ctx_->minimised, 1);
  EXPECT_EQ(ctx_->quits, 1);
  EXPECT_EQ(app_->dataDir(), data_.string());
}

TEST_F(AppIT, TestServerAndSignIn) {
  start(settingsFile(demo_->url(), ""));
  EXPECT_EQ(err("TestServer"), "server URL atau API token belum diatur");
  // The server setup is checked before the fields.
  EXPECT_EQ(err("Login", R"(["", ""])"), "server URL atau API token belum diatur");

  saveSettings(demo_->url(), DemoServer::kToken);
  // TestServer asks the server with the saved settings and answers with counts only. The checks
  // below show that it installs nothing, leaves the status alone and writes no cache file.
  EXPECT_EQ(c("TestServer").json, R"({"categories":6,"devices":71,"ok":true})");
  EXPECT_EQ(c("GetDevices").json, "[]");  // nothing installed or cached
  EXPECT_FALSE(ok("Status")["connected"].GetBool());
  EXPECT_FALSE(fs::exists(data_ / "cache.json"));
  // The entries are plain texts instead of records and are still counted, so the test of the
  // connection does not depend on the form of the categories. A missing member counts as 0.
  demo_->setCatalog(R"({"categories": ["A", "B", "C"], "devices": [{"id": "1"}]})");
  EXPECT_EQ(c("TestServer").json, R"({"categories":3,"devices":1,"ok":true})");
  demo_->setCatalog(R"({"devices": [{"id": "1"}, {"id": "2"}]})");
  EXPECT_EQ(c("TestServer").json, R"({"categories":0,"devices":2,"ok":true})");

  EXPECT_EQ(err("Login", R"(["demo", ""])"), "username dan password wajib diisi");
  // A user name of spaces and tabs counts as empty. The check happens after trimming, the same
  // trimming that turns "  demo  " into "demo" in the answer and in settings.json below.
  EXPECT_EQ(err("Login", R"(["  \t ", "demo123"])"), "username dan password wajib diisi");
  // A password of spaces is sent as it is (and refused by the server, not by us).
  EXPECT_EQ(err("Login", R"(["demo", "   "])").rfind("server 401", 0), 0u);

  EXPECT_EQ(c("Login", R"(["  demo  ", "demo123"])").json, R"({"ok":true,"username":"demo"})");
  EXPECT_EQ(c("IsLoggedIn").json, "true");
  EXPECT_EQ(c("CurrentUser").json, "\"demo\"");
  EXPECT_EQ(std::string(parsed(readText(data_ / "settings.json"))["logged_in_user"].GetString()),
            "demo");

  const std::string refused = err("Login", R"(["teknisi", "salah"])");
  EXPECT_EQ(refused.rfind("server 401: ", 0), 0u) << refused;
  // A refused sign-in changes nothing: the user from before stays signed in.
  EXPECT_EQ(c("CurrentUser").json, "\"demo\"");

  start();  // a restart keeps the signed-in user
  EXPECT_EQ(c("IsLoggedIn").json, "true");
  EXPECT_EQ(c("CurrentUser").json, "\"demo\"");
  EXPECT_EQ(c("Logout").json, "null");
  // Signing out also clears the name in settings.json, which the last check reads from the file;
  // otherwise the next start would sign the user in again.
  EXPECT_EQ(c("IsLoggedIn").json, "false");
  EXPECT_EQ(c("CurrentUser").json, "\"\"");
  EXPECT_EQ(std::string(parsed(readText(data_ / "settings.json"))["logged_in_user"].GetString()),
            "");
}

TEST_F(AppIT, SaveSettingsThroughTheTable) {
  startConfigured();
  auto r =
      c("SaveSettings", R"([{"server_url": "  http://contoh.test///  ", "api_token": " t ",)"
                        R"( "exe_paths": {"AnyDesk": "  C:\\ad.exe "}, "auto_lock_min": 30}])");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "null");
  // Shows what saving does to the input: the address loses its spaces and trailing slashes, and
  // the program path its spaces. The auto_lock_min of 30 is not taken over and stays at 5. The
  // token is never handed back; api_token_set says that there is one.
  EXPECT_EQ(
      c("GetSettings").json,
      R"({"server_url":"http://contoh.test","api_token":"","api_token_set":true,)"
      R"("exe_paths":{"AnyDesk":"C:\\ad.exe"},"auto_lock_min":5,"pipe_delay_ms":350,)"
      R"("ping_timeout_ms":1500,"remote_crud":true,"logged_in_user":"demo","approved_paths":[],)"
      R"("server_plain_http":true})");
  // The App's own getter does hold the token, trimmed from " t " to "t". Only the answer that goes
  // through the method table leaves it out.
  EXPECT_EQ(app_->getSettings().apiToken, "t");
}

TEST_F(AppIT, LaunchBridge) {
  const std::string anydesk = (tools_ / "AnyDesk.exe").string();
  const std::string elsewhere = (env_->root() / "elsewhere").string();
  fs::create_directories(elsewhere);
  fs::copy_file(tools_ / "AnyDesk.exe", elsewhere + "/AnyDesk.exe",
                fs::copy_options::overwrite_existing);
  startConfigured();
  // The catalog's program paths used here are approved (that check has its own test).
  for (const auto& [p, type] : {std::pair{tools_ / "AnyDesk.exe", "AnyDesk"},
                                {tools_ / "tool.exe", "Custom"},
                                {tools_ / "sleeper.exe", "Custom"}}) {
    ASSERT_TRUE(c("ApprovePath", "[" + quote(p.string()) + ", " + quote(type) + "]").ok);
  }
  // Builds the seven arguments of Launch. The device id is the same for all calls, and the fifth
  // argument stays empty, as no case here needs it.
  auto launch = [&](const std::string& name, const std::string& type, const std::string& host,
                    const std::string& pass, const std::string& path) {
    return c("Launch", "[\"dev-1\", " + quote(name) + ", " + quote(type) + ", " + quote(host) +
                           ", \"\", " + quote(pass) + ", " + quote(path) + "]");
  };

  // A blank host starts nothing.
  EXPECT_EQ(launch("Server A", "AnyDesk", "  \t ", "pw", anydesk).error, "ID/host remote kosong");
  EXPECT_TRUE(ctx_->takeEvents().empty());

  // The custom path is trimmed; the result and the event carry what the page needs.
  auto r = launch("Server A", "AnyDesk", "123 456 789", "pw", "  " + anydesk + "  ");
  ASSERT_TRUE(r.ok) << r.error;
  const auto res = parsed(r.json);
  EXPECT_EQ(keysOf(res),
            (std::vector<std::string>{"app", "cliCmd", "exePath", "injectMethod", "pid"}));
  EXPECT_EQ(std::string(res["app"].GetString()), "AnyDesk");
  EXPECT_EQ(std::string(res["exePath"].GetString()), anydesk);
  const int64_t pid = res["pid"].GetInt64();
  // The exit events are filtered out because the recorder may end before this line is reached;
  // only the start event is certain to be there at this point.
  auto events = startEvents(ctx_->takeEvents());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app:process");
  EXPECT_EQ(events[0].data, R"({"action":"start","app":"AnyDesk","device":"Server A","pid":)" +
                                std::to_string(pid) + "}");
  // The record may not exist yet or may still lack its end. An empty or incomplete text does not
  // parse and is simply tried again; an exit_ns above zero shows that the child has finished and
  // the record is complete.
  ASSERT_TRUE(eventually([&] {
    auto d = jsonio::parse(record(rec_, "AnyDesk.exe"));
    return d && d->IsObject() && d->HasMember("exit_ns") && (*d)["exit_ns"].GetInt64() > 0;
  }));
  const auto rec = parsed(record(rec_, "AnyDesk.exe"));
  EXPECT_EQ(rec["args"].Size(), 2u);
  // The spaces of 123 456 789 are removed before the identifier reaches the tool. The password
  // arrives on standard input with a line break after it, not among the arguments.
  EXPECT_EQ(std::string(rec["args"][0].GetString()), "123456789");
  EXPECT_EQ(std::string(rec["stdin"].GetString()), "pw\n");

  // Without a custom path the setting stored under the display name is used, as stored.
  saveSettings(demo_->url(), DemoServer::kToken, R"({"AnyDesk": "/tidak/ada/AnyDesk.exe"})");
  EXPECT_EQ(launch("B", "anydesk portable", "42", "", "").error,
            "binary tidak ditemukan pada path: /tidak/ada/AnyDesk.exe");
  saveSettings(demo_->url(), DemoServer::kToken,
               R"({"AnyDesk": ")" + elsewhere + R"(/AnyDesk.exe"})");
  r = launch("B", "anydesk portable", "42", "", "");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::string(parsed(r.json)["exePath"].GetString()), elsewhere + "/AnyDesk.exe");
  // Only the display name matches: a key in another case is not found.
  saveSettings(demo_->url(), DemoServer::kToken,
               R"({"AnyDesk": "", "anydesk": ")" + elsewhere + R"(/AnyDesk.exe"})");
  // The empty value under AnyDesk counts as no path at all, and the key in lower case is ignored.
  // What is left is the search path, which points to an empty folder, hence the "not found" error.
  EXPECT_EQ(launch("B", "AnyDesk", "42", "", "").error,
            "AnyDesk.exe tidak ditemukan. Atur path binary di menu Path .exe");
  // Clears the events of the launches above, so that the count for the next one starts from
  // nothing.
  ctx_->takeEvents();

  // A custom tool is named by its file; a failed launch sends no event.
  r = launch("Gudang", "Custom", "10.0.0.5", "", (tools_ / "tool.exe").string());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::string(parsed(r.json)["app"].GetString()), "tool.exe");
  events = startEvents(ctx_->takeEvents());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].data.find(R"("app":"tool.exe","device":"Gudang")"), std::string::npos);

  // KillProcess: true once for a running tool, then false; false for one that has exited.
  r = launch("S", "custom", "h", "", (tools_ / "sleeper.exe").string());
  ASSERT_TRUE(r.ok) << r.error;
  const std::string sleeper = std::to_string(parsed(r.json)["pid"].GetInt64());
  EXPECT_EQ(c("KillProcess", "[" + sleeper + "]").json, "true");
  EXPECT_EQ(c("KillProcess", "[" + sleeper + "]").json, "false");
  r = launch("Q", "custom", "h", "", (tools_ / "tool.exe").string());
  ASSERT_TRUE(r.ok);
  const int64_t quick = parsed(r.json)["pid"].GetInt64();
  // Waits until the tracker has noticed that the quick tool ended. Before that its pid is still
  // listed, and the kill below could hit a running process and answer true.
  ASSERT_TRUE(eventually([&] {
    auto l = tracker_->list();
    return std::find(l.begin(), l.end(), quick) == l.end();
  }));
  EXPECT_EQ(c("KillProcess", "[" + std::to_string(quick) + "]").json, "false");
  EXPECT_EQ(c("KillProcess", "[999999999]").json, "false");

  // Without the shell's context the launch works but no event can be sent.
  auto early = std::make_shared<app::App>(tracker_);
  auto earlyTable = app::bindMethods(early);
  // startup() accepts a null window. The second App shares the tracker, so TearDown also takes
  // care of the tool it starts.
  early->startup(nullptr);  // the same data folder: signed in
  EXPECT_TRUE(
      call(earlyTable, "Launch",
           R"(["d", "n", "custom", "h", "", "", )" + quote((tools_ / "tool.exe").string()) + "]")
          .ok);
}

TEST_F(AppIT, CatalogProgramPathsRunOnlyOnceApproved) {
  startConfigured();
  const std::string tool = (tools_ / "tool.exe").string();
  // Each refusal is a fixed prefix followed by the path, which lets the page tell "needs approval"
  // from other errors and show which path is meant.
  const std::string unapproved = std::string(app::kUnapprovedPathPrefix);
  const std::string relative = std::string(app::kRelativePathPrefix);
  auto launch = [&](const std::string& type, const std::string& path) {
    return c("Launch",
             R"(["d", "Gudang", )" + quote(type) + R"(, "42", "", "pw", )" + quote(path) + "]");
  };
  // Looks at three independent traces: no process is tracked, no event was sent, and no recorder
  // left a file. Taking the events also empties the list for the checks that follow.
  auto nothingRan = [&] {
    EXPECT_TRUE(tracker_->list().empty());
    EXPECT_TRUE(ctx_->takeEvents().empty());
    EXPECT_TRUE(fs::is_empty(rec_));
  };

  auto approve = [&](const std::string& path, const std::string& type) {
    return c("ApprovePath", "[" + quote(path) + ", " + quote(type) + "]");
  };

  // Not approved yet, whatever the tool kind: a recognisable error and nothing started.
  EXPECT_EQ(launch("AnyDesk", tool).error, unapproved + tool);
  EXPECT_EQ(launch("Custom", "  " + tool + " ").error, unapproved + tool);
  // A relative path or a bare name is refused outright and cannot be approved either.
  for (const std::string p : {"tool.exe", "tools/tool.exe", "./tool.exe", "C:\\t\\tool.exe"}) {
    EXPECT_EQ(launch("Custom", p).error, relative + p);
    EXPECT_EQ(approve(p, "Custom").error, relative + p);
  }
  EXPECT_EQ(approve("  ", "Custom").error, "path kosong");
  nothingRan();

  // Approved (stored trimmed, once, for the entry's tool kind and the file as it is): it runs,
  // and only that exact path does.
  auto approved = approve(" " + tool + "\t", "custom");
  ASSERT_TRUE(approved.ok) << approved.error;
  // Approving again, now without the stray spaces and with the kind written with a capital, gives
  // the identical list: the path is trimmed and the kind normalised before comparing, so no second
  // entry appears.
  EXPECT_EQ(approve(tool, "Custom").json, approved.json);
  const auto list = parsed(approved.json);
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(keysOf(list[0]), (std::vector<std::string>{"path", "tool", "size", "sha256", "renew"}));
  EXPECT_EQ(std::string(list[0]["path"].GetString()), tool);
  EXPECT_EQ(std::string(list[0]["tool"].GetString()), "custom");
  // The approval records the file's size and SHA-256 next to its path and tool kind, so it
  // describes this content and not just a name.
  EXPECT_EQ(list[0]["size"].GetInt64(), static_cast<int64_t>(fs::file_size(tool)));
  EXPECT_FALSE(list[0]["renew"].GetBool());
  auto r = launch("Custom", tool);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(eventually([&] { return !record(rec_, "tool.exe").empty(); }));
  EXPECT_EQ(startEvents(ctx_->takeEvents()).size(), 1u);
  // The same file, written with an extra "." in the path. Approvals compare the text of the path
  // and do not resolve it, so this spelling is refused.
  const std::string twin = (tools_ / "." / "tool.exe").string();
  EXPECT_EQ(launch("Custom", twin).error, unapproved + twin);
  // For another tool kind the same file needs an approval of its own.
  EXPECT_EQ(launch("AnyDesk", tool).error, unapproved + tool);

  // The approval is in settings.json and GetSettings, and survives a restart.
  EXPECT_EQ(ok("GetSettings")["approved_paths"][0]["path"].GetString(), tool);
  EXPECT_EQ(parsed(readText(data_ / "settings.json"))["approved_paths"][0]["sha256"].GetString(),
            std::string(list[0]["sha256"].GetString()));
  start();
  EXPECT_TRUE(launch("Custom", tool).ok);
  // SaveSettings (what the connection dialog sends) leaves the approvals alone.
  saveSettings(demo_->url(), DemoServer::kToken);
  EXPECT_EQ(ok("GetSettings")["approved_paths"].Size(), 1u);

  // Removed: refused again.
  EXPECT_EQ(c("RevokePath", "[" + quote(tool) + "]").json, "[]");
  EXPECT_EQ(launch("Custom", tool).error, unapproved + tool);

  // The user's own path for the tool needs no approval, for that tool only.
  saveSettings(demo_->url(), DemoServer::kToken, R"({"AnyDesk": )" + quote(tool) + "}");
  // The path is the one the user set for AnyDesk, and the type resolves to AnyDesk, so it runs
  // although its approval was just revoked. The same path launched as Custom gets no benefit from
  // that setting.
  r = launch("anydesk portable", tool);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(launch("Custom", tool).error, unapproved + tool);
}

TEST_F(AppIT, AnApprovalFromAnEarlierVersionIsShownAndAskedForAgain) {
  const std::string tool = (tools_ / "tool.exe").string();
  // What the previous version stored: the path alone.
  start(settingsFile(demo_->url(), DemoServer::kToken, "{}", "[" + quote(tool) + "]"));
  // The document is kept in a variable because shown is a reference into it; taken straight from
  // the call's result, it would point into a document that is already gone.
  const auto settingsDoc = ok("GetSettings");
  const auto& shown = settingsDoc["approved_paths"];
  ASSERT_EQ(shown.Size(), 1u);
  EXPECT_EQ(std::string(shown[0]["path"].GetString()), tool);
  EXPECT_TRUE(shown[0]["renew"].GetBool());
  auto launch = [&] {
    return c("Launch", R"(["d", "Gudang", "Custom", "42", "", "", )" + quote(tool) + "]");
  };
  // The old entry is listed and marked for renewal but does not allow a launch: it has no tool
  // kind and no file content to compare with.
  EXPECT_EQ(launch().error, std::string(app::kUnapprovedPathPrefix) + tool);
  // Approved again, it replaces the old entry.
  ASSERT_TRUE(c("ApprovePath", "[" + quote(tool) + R"(, "Custom"])").ok);
  EXPECT_EQ(ok("GetSettings")["approved_paths"].Size(), 1u);
  EXPECT_TRUE(launch().ok);
}

// A catalog whose entries the page launches by their identifiers.
std::string entriesCatalog(const std::string& anydesk, const std::string& tool) {
  // The first device has five entries chosen for their differences: r1 and r2 carry a password and
  // a program path, r3 and r4 have neither, and r5 has a type the launcher does not know. The
  // second device has no entries. NoCatalogPasswordReachesThePage checks the five by position, so
  // their order matters. All passwords start with rahasia, so one search finds any of them.
  return R"({"devices": [{"id": "dev-1", "name": "Server A", "credentials": [)"
         R"({"id": "r1", "app_type": "AnyDesk", "remote_id": "123 456 789", "username": "admin",)"
         R"( "password_enc": "rahasia-satu", "custom_path": )" +
         quote(anydesk) +
         R"(},)"
         R"({"id": "r2", "app_type": "Custom", "remote_id": "10.0.0.5",)"
         R"( "password_enc": "rahasia-dua", "custom_path": )" +
         quote(tool) +
         R"(},)"
         R"({"id": "r3", "app_type": "Remote Desktop", "remote_id": "10.0.0.6"},)"
         R"({"id": "r4", "app_type": "ultra viewer", "remote_id": "77"},)"
         R"({"id": "r5", "app_type": "Putty", "remote_id": "h", "password_enc": "rahasia-lima"}]},)"
         R"({"id": "dev-2", "name": "Kosong"}]})";
}

TEST_F(AppIT, LaunchEntryStartsTheCatalogsEntryByTheRulesOfLaunch) {
  const std::string anydesk = (tools_ / "AnyDesk.exe").string();
  const std::string tool = (tools_ / "tool.exe").string();
  demo_->setCatalog(entriesCatalog(anydesk, tool));
  startConfigured();
  ASSERT_TRUE(c("Sync").ok);
  auto nothingRan = [&] {
    EXPECT_TRUE(tracker_->list().empty());
    EXPECT_TRUE(ctx_->takeEvents().empty());
    EXPECT_TRUE(fs::is_empty(rec_));
  };

  // Identifiers the catalog does not hold start nothing.
  EXPECT_EQ(err("LaunchEntry", R"(["dev-9", "r1"])"), "perangkat tidak ada di katalog");
  EXPECT_EQ(err("LaunchEntry", R"(["dev-1", "r9"])"), "entri tidak ada di katalog");
  // dev-2 exists but has no entries, and r1 belongs to dev-1: an entry is looked up within its own
  // device only. An unknown device is reported as such before the entry is considered.
  EXPECT_EQ(err("LaunchEntry", R"(["dev-2", "r1"])"), "entri tidak ada di katalog");
  EXPECT_EQ(err("LaunchEntry", R"(["", ""])"), "perangkat tidak ada di katalog");
  // The catalog's program path needs the same approval as through Launch.
  EXPECT_EQ(err("LaunchEntry", R"(["dev-1", "r1"])"),
            std::string(app::kUnapprovedPathPrefix) + anydesk);
  nothingRan();

  ASSERT_TRUE(c("ApprovePath", "[" + quote(anydesk) + R"(, "AnyDesk"])").ok);
  auto r = c("LaunchEntry", R"(["dev-1", "r1"])");
  ASSERT_TRUE(r.ok) << r.error;
  const auto res = parsed(r.json);
  EXPECT_EQ(keysOf(res),
            (std::vector<std::string>{"app", "cliCmd", "exePath", "injectMethod", "pid"}));
  EXPECT_EQ(std::string(res["exePath"].GetString()), anydesk);
  // The answer includes the command line as shown to the page, so this also makes sure that no
  // password appears in that text.
  EXPECT_EQ(r.json.find("rahasia"), std::string::npos);
  const auto events = startEvents(ctx_->takeEvents());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, R"({"action":"start","app":"AnyDesk","device":"Server A","pid":)" +
                                std::to_string(res["pid"].GetInt64()) + "}");
  // The tool got the entry's own host and password, handed over as Launch hands them.
  ASSERT_TRUE(eventually([&] {
    auto d = jsonio::parse(record(rec_, "AnyDesk.exe"));
    return d && d->IsObject() && d->HasMember("exit_ns") && (*d)["exit_ns"].GetInt64() > 0;
  }));
  const auto rec = parsed(record(rec_, "AnyDesk.exe"));
  EXPECT_EQ(std::string(rec["args"][0].GetString()), "123456789");
  EXPECT_EQ(std::string(rec["stdin"].GetString()), "rahasia-satu\n");

  // Another entry of the same device: its own tool and password.
  ASSERT_TRUE(c("ApprovePath", "[" + quote(tool) + R"(, "Custom"])").ok);
  r = c("LaunchEntry", R"(["dev-1", "r2"])");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(eventually([&] { return !record(rec_, "tool.exe").empty(); }));
  const auto custom = parsed(record(rec_, "tool.exe"));
  // A custom tool gets host and password as arguments, here the second and the fourth, whereas
  // AnyDesk above read its password from standard input.
  EXPECT_EQ(std::string(custom["args"][1].GetString()), "10.0.0.5");
  EXPECT_EQ(std::string(custom["args"][3].GetString()), "rahasia-dua");
}

TEST_F(AppIT, PhotosComeThroughTheProgramByDeviceAndPosition) {
  startConfigured();
  ASSERT_TRUE(c("Sync").ok);
  // Asks the App directly instead of through the method table. A photo is named by device
  // identifier and position, counted from zero, so the page never supplies an address.
  const auto photo = [&](std::string id, std::size_t index) {
    return app_->photo(shell::PhotoRef{std::move(id), index});
  };
  // The demo catalog's photos, PNG and SVG, from the demo server's own folder.
  const fs::path sample = fs::path(sourceDir()) / "tools/demo-server/sample/photos";
  auto png = photo("dev-016", 1);
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_EQ(png->contentType, "image/png");
  EXPECT_EQ(png->bytes, readText(sample / "pc-1.png"));
  auto svg = photo("dev-013", 0);
  ASSERT_TRUE(svg) << svg.error().message;
  EXPECT_EQ(svg->contentType, "image/svg+xml");

  EXPECT_EQ(photo("dev-016", 2).error().message, "foto tidak ada");
  EXPECT_EQ(photo("dev-001", 0).error().message, "foto tidak ada");  // no photos at all
  EXPECT_EQ(photo("dev-999", 0).error().message, "perangkat tidak ada di katalog");
  // A locked or signed-out program shows no catalog, photos included.
  app_->lock();
  EXPECT_EQ(photo("dev-016", 1).error().message, app::kLockedError);
  // Unlocked again before signing out, so that the refusal at the end comes from the missing user
  // and not from the lock.
  unlockAs(table_);
  ASSERT_TRUE(c("Logout").ok);
  EXPECT_EQ(photo("dev-016", 1).error().message, app::kSignedOutError);
}

TEST_F(AppIT, NoCatalogPasswordReachesThePage) {
  startConfigured();
  ASSERT_TRUE(c("Sync").ok);
  // Every password of the demo catalog, and whether its entry has one.
  std::vector<std::string> secrets;
  const auto sample =
      parsed(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"));
  for (const auto& d : sample["devices"].GetArray()) {
    if (!d.HasMember("credentials") || !d["credentials"].IsArray()) continue;
    for (const auto& r : d["credentials"].GetArray()) {
      if (r.HasMember("password_enc") && r["password_enc"].IsString() &&
          r["password_enc"].GetStringLength() > 0) {
        secrets.push_back(r["password_enc"].GetString());
      }
    }
  }
  // Makes sure that the sample really has passwords to look for; without them the searches below
  // would prove nothing.
  ASSERT_GT(secrets.size(), 50u);
  for (const auto& [m, args] : std::vector<std::pair<std::string, std::string>>{
           {"GetDevices", "[]"}, {"Search", R"([""])"}, {"Search", R"(["kasir"])"}}) {
    const auto r = c(m, args);
    ASSERT_TRUE(r.ok) << m << ": " << r.error;
    for (const std::string& pw : secrets) {
      // A short one could equal some other member's text.
      if (pw.size() < 6) continue;
      EXPECT_EQ(r.json.find(quote(pw)), std::string::npos) << m << " " << args << ": " << pw;
    }
    int withPassword = 0;
    const auto answer = parsed(r.json);
    for (const auto& d : answer.GetArray()) {
      if (!d["credentials"].IsArray()) continue;
      for (const auto& e : d["credentials"].GetArray()) {
        EXPECT_EQ(std::string(e["password_enc"].GetString()), "") << m;
        // Counts the entries said to have a password. For GetDevices the sum must equal the number
        // of passwords in the sample, which catches a flag that is always true or always false as
        // well as lost entries.
        withPassword += e["has_password"].GetBool() ? 1 : 0;
      }
    }
    if (m == "GetDevices") {
      EXPECT_EQ(withPassword, static_cast<int>(secrets.size()));
    }
  }
  // The entry's shape: the sync form's members, then whether it has a password and its kind.
  demo_->setCatalog(entriesCatalog("/a/AnyDesk.exe", "/a/tool.exe"));
  ASSERT_TRUE(c("Sync").ok);
  const auto devices = ok("GetDevices");
  const auto& entries = devices[0]["credentials"];
  EXPECT_EQ(keysOf(entries[0]),
            (std::vector<std::string>{"id", "app_type", "remote_id", "username", "password_enc",
                                      "custom_path", "extra_args", "has_password", "tool_kind"}));
  // The kind is found from the free text of the type: Remote Desktop becomes rdp, "ultra viewer"
  // becomes ultraviewer, and the unknown Putty falls back to custom. The pairs follow the entries
  // r1 to r5 of entriesCatalog.
  const std::pair<bool, const char*> want[] = {{true, "anydesk"},
                                               {true, "custom"},
                                               {false, "rdp"},
                                               {false, "ultraviewer"},
                                               {true, "custom"}};
  ASSERT_EQ(entries.Size(), std::size(want));
  for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
    EXPECT_EQ(entries[i]["has_password"].GetBool(), want[i].first) << i;
    EXPECT_EQ(std::string(entries[i]["tool_kind"].GetString()), want[i].second) << i;
  }
  // The cache file still holds every password, protected.
  const auto cache = parsed(cacheText());
  const std::string stored = cache["devices"][0]["credentials"][0]["password_enc"].GetString();
  EXPECT_EQ(protect::unprotect(stored).value_or(""), "rahasia-satu");
}

TEST_F(AppIT, ToolKindsComeFromTheLaunchersOwnLookup) {
  startConfigured();
  struct Kind {
    const char* key;
    const char* label;
    const char* icon;
    const char* colour;
    bool host;
    const char* reason;  // nothing on the search path finds nothing
  };
  // The search path is an empty folder during the suite, so each kind but custom is unavailable
  // and gives its reason. Custom has no program of its own to look for. The order of the table is
  // the order the page receives.
  const Kind kinds[] = {
      {"anydesk", "AnyDesk", "monitor-play", "rose", false,
       "AnyDesk tidak ditemukan di komputer ini"},
      {"ultraviewer", "UltraViewer", "monitor-check", "amber", false,
       "UltraViewer tidak tersedia untuk Linux"},
      {"teamviewer", "TeamViewer", "monitor-dot", "sky", false,
       "TeamViewer tidak ditemukan di komputer ini"},
      {"rustdesk", "RustDesk", "monitor-smartphone", "cyan", false,
       "RustDesk tidak ditemukan di komputer ini"},
      {"rdp", "RDP", "app-window", "indigo", true,
       "FreeRDP (xfreerdp3 / xfreerdp) tidak ditemukan di komputer ini"},
      {"vnc", "VNC", "monitor", "emerald", true, "VNC Viewer tidak ditemukan di komputer ini"},
      {"ssh", "SSH", "terminal", "purple", true, "ssh (OpenSSH) tidak ditemukan di PATH"},
      {"custom", "Custom", "square-terminal", "slate", false, ""},
  };
  auto got = ok("GetToolKinds");
  ASSERT_EQ(got.Size(), std::size(kinds));
  for (rapidjson::SizeType i = 0; i < got.Size(); ++i) {
    const Kind& k = kinds[i];
    SCOPED_TRACE(k.key);
    EXPECT_EQ(keysOf(got[i]),
              (std::vector<std::string>{"key", "label", "display_name", "icon", "colour",
                                        "takes_host", "available", "reason"}));
    EXPECT_EQ(std::string(got[i]["key"].GetString()), k.key);
    EXPECT_EQ(std::string(got[i]["label"].GetString()), k.label);
    EXPECT_EQ(std::string(got[i]["display_name"].GetString()), k.label);
    EXPECT_EQ(std::string(got[i]["icon"].GetString()), k.icon);
    EXPECT_EQ(std::string(got[i]["colour"].GetString()), k.colour);
    EXPECT_EQ(got[i]["takes_host"].GetBool(), k.host);
    EXPECT_EQ(std::string(got[i]["reason"].GetString()), k.reason);
    // Available and reason always go together: a kind is available exactly when its reason is
    // empty.
    EXPECT_EQ(got[i]["available"].GetBool(), std::string(k.reason).empty());
  }
  // The user's own path makes a kind available, and a launch then finds it too.
  const std::string anydesk = (tools_ / "AnyDesk.exe").string();
  saveSettings(demo_->url(), DemoServer::kToken, R"({"AnyDesk": )" + quote(anydesk) + "}");
  got = ok("GetToolKinds");
  EXPECT_TRUE(got[0]["available"].GetBool());
  EXPECT_EQ(std::string(got[0]["reason"].GetString()), "");
  EXPECT_TRUE(c("Launch", R"(["d", "n", "AnyDesk", "42", "", "", ""])").ok);
  // A path in the settings that does not exist makes the kind unavailable again, in line with what
  // a launch with that setting would answer.
  saveSettings(demo_->url(), DemoServer::kToken, R"({"AnyDesk": "/tidak/ada/AnyDesk.exe"})");
  EXPECT_FALSE(ok("GetToolKinds")[0]["available"].GetBool());
  // No catalog data in it: answered while locked.
  c("Lock");
  EXPECT_TRUE(c("GetToolKinds").ok);
}

TEST_F(AppIT, TestExePath) {
  start();
  struct stat st {};
  ASSERT_EQ(::stat(tools_.c_str(), &st), 0);
  // A folder passes as well: the method checks that the path exists and reports its size, not that
  // it is a program. The answer carries the trimmed path.
  EXPECT_EQ(c("TestExePath", "[" + quote("  " + tools_.string() + "  ") + "]").json,
            R"({"ok":true,"path":)" + quote(tools_.string()) + R"(,"size":)" +
                std::to_string(st.st_size) + "}");
  ASSERT_EQ(::stat((tools_ / "tool.exe").c_str(), &st), 0);
  EXPECT_EQ(ok("TestExePath", "[" + quote((tools_ / "tool.exe").string()) + "]")["size"].GetInt64(),
            st.st_size);
  EXPECT_EQ(err("TestExePath", R"([" /tidak/ada.exe  "])"),
            "binary tidak ditemukan: /tidak/ada.exe");
  EXPECT_EQ(err("TestExePath", R"(["   "])"), "path kosong");
}

TEST_F(AppIT, WrongArgumentsAreErrorsForEveryMethod) {
  startConfigured();
  // Method -> one valid argument list.
  const std::map<std::string, std::string> good = {
      {"Version", "[]"},
      {"MinimiseWindow", "[]"},
      {"ToggleMaximise", "[]"},
      {"CloseWindow", "[]"},
      {"IsMaximised", "[]"},
      {"Sync", "[]"},
      {"Search", R"(["x"])"},
      {"Status", "[]"},
      {"GetDevices", "[]"},
      {"GetCategories", "[]"},
      {"GetLocations", "[]"},
      {"LastSyncAt", "[]"},
      {"GetCatalogRevision", "[]"},
      {"GetCatalogChanges", R"([1,"a"])"},
      {"TestServer", "[]"},
      {"Login", R"(["a","b"])"},
      {"Logout", "[]"},
      {"IsLoggedIn", "[]"},
      {"CurrentUser", "[]"},
      {"LaunchEntry", R"(["a","b"])"},
      {"Launch", R"(["a","b","c","d","e","f","g"])"},
      {"GetToolKinds", "[]"},
      {"KillProcess", "[1]"},
      {"TestExePath", R"(["/"])"},
      {"GetSettings", "[]"},
      {"SaveSettings", "[{}]"},
      {"ApprovePath", R"(["/x","Custom"])"},
      {"RevokePath", R"(["/x"])"},
      {"GetUserLists", "[]"},
      {"SetFavourite", R"(["a",true])"},
      {"NoteLaunch", R"(["a","b"])"},
      {"GetProcesses", "[]"},
      {"CheckReachability", R"([["d1"]])"},
      {"Lock", "[]"},
      {"IsLocked", "[]"},
      {"Unlock", R"(["x"])"},
  };
  // Equal sizes, together with the lookup of each name below, mean that the table and this list
  // hold the same methods. A newly bound method fails here until it gets a valid argument list.
  ASSERT_EQ(table_.size(), good.size());
  for (const auto& [name, handler] : table_) {
    ASSERT_TRUE(good.count(name)) << name;
    const std::string args = good.at(name);
    const bool empty = args == "[]";
    // One argument too many.
    const std::string extra = empty ? "[1]" : args.substr(0, args.size() - 1) + ",1]";
    const std::string e = err(name, extra);
    EXPECT_NE(e.find(name + " membutuhkan"), std::string::npos) << e;
    // Not an array, not JSON at all.
    EXPECT_FALSE(c(name, "{}").ok) << name;
    EXPECT_FALSE(c(name, "[").ok) << name;
    EXPECT_FALSE(c(name, "").ok) << name;
    // Methods without arguments are done here: they have neither a missing argument nor one of a
    // wrong type.
    if (empty) continue;
    // One argument too few, and a wrong type in the first place.
    EXPECT_NE(err(name, "[]").find("membutuhkan"), std::string::npos) << name;
    std::string wrongFirst = args;
    const size_t comma = args.find(',');
    // Puts an empty list in place of the first argument and keeps the rest: ["a","b"] becomes
    // [[],"b"], and ["x"] becomes [[]]. CheckReachability does take a list, so it gets a text
    // instead, and KillProcess gets a number written as text. The cut is at the first comma, so a
    // first argument in the table above must not contain one.
    wrongFirst = (name == "KillProcess") ? R"(["12"])"
                 : (name == "CheckReachability")
                     ? R"(["d1"])"
                     : "[[]" + (comma == std::string::npos ? std::string("]") : args.substr(comma));
    EXPECT_NE(err(name, wrongFirst).find("argumen ke-1 " + name + " harus"), std::string::npos)
        << name;
  }
  // Wrong types further in, and inside the settings record.
  EXPECT_EQ(err("Launch", R"(["a","b","c","d","e",7,"g"])"),
            "argumen ke-6 Launch harus teks, bukan angka");
  EXPECT_EQ(err("SetFavourite", R"(["a","ya"])"),
            "argumen ke-2 SetFavourite harus boolean, bukan teks");
  EXPECT_EQ(err("CheckReachability", R"([["d1",2]])"),
            "argumen ke-1 CheckReachability harus daftar teks, berisi angka");
  // A fraction is refused rather than rounded, so a wrong number can never turn into some other
  // process's pid.
  EXPECT_EQ(err("KillProcess", "[1.5]"),
            "argumen ke-1 KillProcess harus bilangan bulat, bukan angka");
  EXPECT_NE(err("SaveSettings", R"([{"api_token": 5}])").find("argumen ke-1 SaveSettings"),
            std::string::npos);
  // A null reads as the zero value.
  EXPECT_EQ(c("KillProcess", "[null]").json, "false");
  EXPECT_EQ(err("TestExePath", "[null]"), "path kosong");
}

}  // namespace
