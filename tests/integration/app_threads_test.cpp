// The page's calls overlap: syncs, searches, status reads, list reads, sign-ins, settings saves,
// launches and kills run at once against one App (and a start-up racing the first calls).

#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

TEST(AppThreads, OverlappingCallsStayConsistent) {
  Env env("orvanlink-app-threads");
  DemoServer demo(env.root() / "demo");
  ASSERT_TRUE(demo.ok());
  const fs::path tools = env.root() / "tools";
  fs::create_directories(tools);
  fs::copy_file(fs::path(binDir()) / "orvanlink-test-recorder", tools / "tool.exe");
  ::setenv("ORVANLINK_RECORD_DIR", "", 1);
  ::setenv("ORVANLINK_RECORD_SLEEP_MS", "50", 1);
  const fs::path data = env.freshDataDir();
  fs::create_directories(data);
  writeText(data / "settings.json", settingsFile(demo.url(), DemoServer::kToken, "{}",
                                                 approvalsJson({{tools / "tool.exe", "custom"}})));

  auto tracker = std::make_shared<launcher::ProcessTracker>();
  auto app = std::make_shared<app::App>(tracker);
  const auto table = app::bindMethods(app);
  auto ctx = std::make_shared<FakeWindow>();

  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::mutex seenMu;
  std::vector<std::string> seen;  // unexpected error texts, to tell what went wrong
  // Until a sign-in has succeeded, the catalog methods refuse.
  const std::string signedOut(app::kSignedOutError);
  auto allowed = [&](const auto& r, std::string_view expected) {
    if (r.ok || r.error == expected || r.error == signedOut) return true;
    std::lock_guard lock(seenMu);
    seen.push_back(r.error);
    return false;
  };
  std::vector<std::thread> threads;
  // Start-up runs beside the first calls, as the shell runs it.
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    app->startup(ctx);
  });
  auto worker = [&](std::function<bool(int)> step) {
    threads.emplace_back([&, step] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 15; ++i) {
        if (!step(i)) ++failures;
      }
    });
  };
  const std::string tool = quote((tools / "tool.exe").string());
  worker([&](int) {
    auto r = call(table, "Sync");
    // Before start-up has installed the store a sync may fail; after, never.
    return allowed(r, "pengaturan belum siap");
  });
  worker([&](int) {
    auto r = call(table, "Sync");
    return allowed(r, "pengaturan belum siap");
  });
  worker([&](int i) {
    auto r = call(table, "Search", i % 2 ? R"(["kasir"])" : R"([""])");
    return allowed(r, "pengaturan belum siap");
  });
  worker([&](int) {
    return call(table, "Status").ok && allowed(call(table, "GetDevices"), signedOut) &&
           allowed(call(table, "GetCategories"), signedOut) &&
           allowed(call(table, "GetCatalogChanges", R"([1, ""])"), signedOut) &&
           call(table, "LastSyncAt").ok;
  });
  worker([&](int i) {
    // The server's password check is slow on purpose: a few sign-ins are enough.
    if (i >= 3) return call(table, "CurrentUser").ok;
    auto r = call(table, "Login", R"(["demo", "demo123"])");
    return (r.ok || r.error == "pengaturan belum siap") && call(table, "IsLoggedIn").ok;
  });
  worker([&](int i) {
    auto r = call(table, "SaveSettings",
                  "[" +
                      settingsFile(demo.url(), DemoServer::kToken,
                                   R"({"AnyDesk": "C:\\ad)" + std::to_string(i) + R"(.exe"})") +
                      "]");
    return r.ok || r.error == "settings tidak siap";
  });
  worker([&](int) {
    auto r = call(table, "Launch", R"(["d", "n", "custom", "h", "", "", )" + tool + "]");
    // Until start-up has installed the store, the approval in settings.json is not known yet.
    if (!allowed(r, std::string(app::kUnapprovedPathPrefix) + (tools / "tool.exe").string())) {
      return false;
    }
    if (!r.ok) return true;
    const auto pid = parsed(r.json)["pid"].GetInt64();
    return call(table, "KillProcess", "[" + std::to_string(pid) + "]").ok;
  });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (const auto& e : seen) ADD_FAILURE() << "unexpected error: " << e;

  // Afterwards the state is whole: signed in (the sign-ins above may all have come before the
  // settings), one more sync, and the cache decodes with the full catalog.
  EXPECT_TRUE(call(table, "Login", R"(["demo", "demo123"])").ok);
  EXPECT_EQ(call(table, "CurrentUser").json, "\"demo\"");
  ASSERT_TRUE(call(table, "Sync").ok);
  EXPECT_EQ(parsed(call(table, "GetDevices").json).Size(), 71u);
  ASSERT_TRUE(app->flushCache());
  EXPECT_EQ(parsed(readText(data / "cache.json"))["devices"].Size(), 71u);
  EXPECT_TRUE(eventually([&] { return tracker->count() == 0; }));
}

}  // namespace
