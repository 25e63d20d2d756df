// Each part of App on its own, with only what start-up publishes beside it: the core rule of
// each, not what the bound methods' tests already show through App.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalog_store.hpp"
#include "launches.hpp"
#include "published.hpp"
#include "reach.hpp"
#include "session.hpp"
#include "support/app_support.hpp"
#include "user_lists.hpp"

using namespace orvanlink;
using namespace apptest;

namespace {

Env& env() {
  static Env e("orvanlink-app-parts");
  return e;
}

// What start-up would publish: a fresh data folder, with a settings store when asked.
struct StartedUp : app::detail::Published {
  explicit StartedUp(bool withStore = false) {
    dir = env().freshDataDir();
    fs::create_directories(dir);
    setDataDir(dir.string());
    if (withStore) {
      auto loaded = settings::load(dir.string());
      EXPECT_TRUE(loaded.store);
      setStore(loaded.store);
    }
    markSettingsTried();
  }
  fs::path dir;
};

models::ServerDevice device(std::string id, std::string entry, std::string appType,
                            std::string host, std::string password = "") {
  models::ServerDevice d;
  d.id = std::move(id);
  d.name = "Perangkat " + d.id;
  d.remotes = std::vector<models::ServerRemote>{
      {std::move(entry), std::move(appType), std::move(host), "", std::move(password), "", ""}};
  return d;
}

models::SyncPayload payload(std::vector<models::ServerDevice> devices) {
  models::SyncPayload p;
  p.devices = std::move(devices);
  return p;
}

TEST(CatalogStorePart, InstallsCountAndTheCacheComesBackOnlyBeforeASync) {
  StartedUp pub;
  {
    app::detail::CatalogStore first(pub);
    first.applyPayload(payload({device("d1", "e1", "rdp", "10.0.0.1", "rahasia-1")}));
    EXPECT_EQ(first.revision(), 1u);
    ASSERT_TRUE(first.finishWrites(std::chrono::seconds(10)));
    ASSERT_TRUE(fs::exists(first.cachePath()));
    EXPECT_EQ(readText(first.cachePath()).find("rahasia-1"), std::string::npos)
        << "no password in the clear";
    // A sync came first: the file no longer replaces what it installed.
    first.loadCache();
    EXPECT_EQ(first.revision(), 1u);
  }
  app::detail::CatalogStore next(pub);
  EXPECT_EQ(next.revision(), 0u);
  next.loadCache();
  EXPECT_EQ(next.revision(), 1u);
  const auto cat = next.snapshot();
  ASSERT_EQ(cat->devices.size(), 1u);
  EXPECT_EQ(cat->devices[0].remotes->at(0).password, "rahasia-1");
  EXPECT_EQ(next.lastSyncAt(), "") << "a cache is no sync";
}

TEST(SessionPart, TheLockHoldsUntilAPasswordIsCheckedAndSignOutEndsIt) {
  StartedUp pub(true);
  app::detail::Session session(pub);
  EXPECT_FALSE(session.isLocked());
  EXPECT_TRUE(session.unlock("").has_value()) << "an unlocked session needs no password";
  session.lock();
  EXPECT_TRUE(session.isLocked());
  // Nobody signed in, no server, no verifier: nothing can say the password is right.
  EXPECT_FALSE(session.unlock("apa saja").has_value());
  EXPECT_TRUE(session.isLocked());
  session.logout();
  EXPECT_FALSE(session.isLocked());
  EXPECT_FALSE(session.isLoggedIn());
}

TEST(LaunchesPart, ACatalogProgramRunsOnlyAsTheFileApprovedForItsTool) {
  StartedUp pub(true);
  auto tracker = std::make_shared<launcher::ProcessTracker>();
  app::detail::Launches launches(pub, tracker);
  const fs::path tools = pub.dir.parent_path() / "tools";
  fs::create_directories(tools);
  fs::permissions(tools, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path tool = tools / "alat";
  auto writeTool = [&](const std::string& body) {
    std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\n" << body << "\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::replace);
  };
  writeTool("");
  const std::string path = tool.string();
  auto launch = [&](const std::string& appType, const std::string& exe) {
    return launches.launch("d1", "Kasir", appType, "10.0.0.1", "", "", exe);
  };
  auto error = [&](const std::string& appType, const std::string& exe) {
    auto r = launch(appType, exe);
    return r ? std::string("started") : r.error().message;
  };
  const std::string unapproved(app::kUnapprovedPathPrefix), changed(app::kChangedPathPrefix);

  EXPECT_EQ(error("Custom", "bin/alat"), std::string(app::kRelativePathPrefix) + "bin/alat");
  EXPECT_EQ(error("Custom", path), unapproved + path);
  EXPECT_FALSE(launches.approvePath("bin/alat", "Custom"));
  EXPECT_TRUE(tracker->list().empty()) << "nothing started";

  // Approved for one tool kind: it runs for that kind only.
  auto approved = launches.approvePath("  " + path + " ", "Custom");
  ASSERT_TRUE(approved) << approved.error().message;
  ASSERT_EQ(approved->size(), 1u);
  EXPECT_EQ((*approved)[0].path, path);
  EXPECT_EQ((*approved)[0].tool, "custom");
  EXPECT_EQ((*approved)[0].size, static_cast<int64_t>(fs::file_size(tool)));
  EXPECT_EQ(error("Custom", path), "started");
  EXPECT_EQ(error("AnyDesk", path), unapproved + path);

  // Another file in its place (same path, other content): asked again, and nothing runs.
  writeTool("echo lain");
  EXPECT_EQ(error("Custom", path), changed + path);
  ASSERT_TRUE(launches.approvePath(path, "Custom"));
  EXPECT_EQ(error("Custom", path), "started");

  // A file others can change is refused for approval and for a launch already approved.
  fs::permissions(tool, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(launches.approvePath(path, "Custom"));
  EXPECT_TRUE(error("Custom", path).starts_with("Program dapat diubah oleh pengguna lain"));
  fs::permissions(tool, fs::perms::group_write, fs::perm_options::remove);

  // Remote Desktop never runs the catalog's program: its path needs no approval, and the
  // user's own path for the tool is what starts.
  ASSERT_TRUE(
      pub.store()->update([](settings::Settings& st) { (*st.exePaths)["RDP"] = "/bin/true"; }));
  auto rdp = launch("RDP", "/opt/lain/xfreerdp");
  ASSERT_TRUE(rdp) << rdp.error().message;
  EXPECT_EQ(rdp->exePath, "/bin/true");
  EXPECT_FALSE(launches.approvePath(path, "Remote Desktop"));

  auto left = launches.revokePath(path);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(error("Custom", path), unapproved + path);
}

TEST(ReachPart, OnlyHostEntriesTheLauncherAcceptsAreChecked) {
  auto checker = std::make_shared<app::detail::ReachChecker>();
  std::atomic<int> tries{0};
  checker->setConnector([&](const std::string&, uint16_t, std::chrono::milliseconds) {
    ++tries;
    return true;
  });
  app::Catalog cat;
  cat.devices = {device("d1", "e1", "rdp", "127.0.0.1"), device("d2", "e2", "anydesk", "123456789"),
                 device("d3", "e3", "ssh", "-oProxyCommand=x")};
  auto r = checker->check(cat, {"d1", "d2", "d3", "tidak-ada"}, 100ms, nullptr);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].entryId, "e1");
  EXPECT_EQ((*r)[0].state, "checking");
  EXPECT_EQ((*r)[1].entryId, "e3");
  EXPECT_EQ((*r)[1].state, "unknown");
  EXPECT_TRUE(
      eventually([&] { return checker->check(cat, {"d1"}, 100ms, nullptr)->at(0).state == "up"; }));
  EXPECT_EQ(tries.load(), 1);

  EXPECT_FALSE(checker->check(cat, std::vector<std::string>(app::kReachMaxDevices + 1, "d1"), 100ms,
                              nullptr));
  checker->stop();
}

TEST(UserListsPart, EachUserHasTheirOwnListsCheckedAgainstTheCatalogGiven) {
  StartedUp pub;
  app::detail::UserLists lists(pub);
  app::Catalog cat;
  cat.devices = {device("d1", "e1", "rdp", "10.0.0.1"), device("d2", "e2", "vnc", "10.0.0.2")};

  ASSERT_TRUE(lists.setFavourite("ani", cat, "d1", true));
  ASSERT_TRUE(lists.noteLaunch("ani", cat, "d2", "e2"));
  EXPECT_FALSE(lists.noteLaunch("ani", cat, "d2", "e9")) << "not an entry of the catalog";
  EXPECT_FALSE(lists.setFavourite("", cat, "d1", true)) << "nobody signed in";
  EXPECT_TRUE(lists.get("", cat)->favourites.empty());

  auto budi = lists.get("budi", cat);
  ASSERT_TRUE(budi);
  EXPECT_TRUE(budi->favourites.empty());
  EXPECT_TRUE(budi->recents.empty());

  // Back to the first user, from the file; a launch whose device left the catalog is not shown.
  app::Catalog smaller;
  smaller.devices = {cat.devices[0]};
  auto ani = lists.get("ani", smaller);
  ASSERT_TRUE(ani);
  EXPECT_EQ(ani->favourites, std::vector<std::string>{"d1"});
  EXPECT_TRUE(ani->recents.empty());
  EXPECT_EQ(lists.get("ani", cat)->recents.size(), 1u) << "the file keeps it";
  EXPECT_TRUE(fs::exists(lists.path("ani")));
}

}  // namespace
