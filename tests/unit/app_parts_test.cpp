// Each part of App on its own, with only what start-up publishes beside it: the core rule of
// each, not what the bound methods' tests already show through App.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalog_delta.hpp"
#include "catalog_store.hpp"
#include "launches.hpp"
#include "published.hpp"
#include "reach.hpp"
#include "session.hpp"
#include "support/app_support.hpp"
#include "support/recording.hpp"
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

  // The file holds passwords in their longer protected form; the plain text is held to the
  // limit of every text, as a sync holds it.
  for (const auto& [size, loads] : {std::pair{size_t{65'536}, true}, {size_t{65'537}, false}}) {
    {
      app::detail::CatalogStore writer(pub);
      writer.applyPayload(payload({device("d1", "e1", "rdp", "10.0.0.1", std::string(size, 'p'))}));
      ASSERT_TRUE(writer.finishWrites(std::chrono::seconds(10)));
    }
    app::detail::CatalogStore reader(pub);
    reader.loadCache();
    EXPECT_EQ(reader.revision(), loads ? 1u : 0u) << size;
  }
}

// The delta by device id: what it carries, and the catalogs it refuses to bridge because the
// page, which finds devices by id and shows the server's order, would apply it wrongly.
TEST(CatalogDelta, CarriesAddsChangesAndRemovalsOrRefuses) {
  // A catalog from its ids; "x'" is device x with another name.
  auto catalog = [](std::vector<std::string> ids) {
    app::Catalog cat;
    for (auto& id : ids) {
      const bool renamed = id.back() == '\'';
      if (renamed) id.pop_back();
      cat.devices.push_back(device(id, "e-" + id, "rdp", "10.0.0.1"));
      if (renamed) cat.devices.back().name = "Nama lain";
    }
    return cat;
  };
  struct Case {
    const char* name;
    std::vector<std::string> older, newer;
    bool bridged;
    std::vector<std::pair<size_t, std::string>> added;
    std::vector<std::string> changed, removed;
  };
  const Case cases[] = {
      {"identical", {"a", "b"}, {"a", "b"}, true, {}, {}, {}},
      {"one changed", {"a", "b", "c"}, {"a", "b'", "c"}, true, {}, {"b"}, {}},
      {"added first, between, last",
       {"a", "b"},
       {"n1", "a", "n2", "b", "n3"},
       true,
       {{0, "n1"}, {2, "n2"}, {4, "n3"}},
       {},
       {}},
      {"removed and added where it was",
       {"a", "b", "c"},
       {"a", "n", "c'"},
       true,
       {{1, "n"}},
       {"c"},
       {"b"}},
      {"from nothing", {}, {"a"}, true, {{0, "a"}}, {}, {}},
      {"to nothing", {"a", "b"}, {}, true, {}, {}, {"a", "b"}},
      {"kept devices in another order", {"a", "b", "c"}, {"a", "c", "b"}, false, {}, {}, {}},
      {"an id twice in the older", {"a", "a"}, {"a"}, false, {}, {}, {}},
      {"a kept id twice in the newer", {"a", "b"}, {"a", "b", "a"}, false, {}, {}, {}},
      {"an added id twice", {"a"}, {"a", "n", "n"}, false, {}, {}, {}},
  };
  for (const Case& tc : cases) {
    const app::Catalog older = catalog(tc.older);
    const app::Catalog newer = catalog(tc.newer);
    const auto delta = app::detail::diffCatalogs(older, newer);
    ASSERT_EQ(delta.has_value(), tc.bridged) << tc.name;
    if (!delta) continue;
    std::vector<std::pair<size_t, std::string>> added;
    for (const auto& [at, d] : delta->added) added.emplace_back(at, d->id);
    std::vector<std::string> changed;
    for (const auto* d : delta->changed) changed.push_back(d->id);
    EXPECT_EQ(added, tc.added) << tc.name;
    EXPECT_EQ(changed, tc.changed) << tc.name;
    EXPECT_EQ(std::vector<std::string>(delta->removed.begin(), delta->removed.end()), tc.removed)
        << tc.name;
  }
}

// The store keeps the catalogs of the last installs for that question, and forgets them when
// the catalog is dropped.
TEST(CatalogStorePart, KnowsTheLastRevisionsOfThisRunOnly) {
  StartedUp pub;
  app::detail::CatalogStore store(pub);
  for (const char* name : {"satu", "dua", "tiga", "empat"}) {
    auto d = device("d1", "e1", "rdp", "10.0.0.1");
    d.name = name;
    store.applyPayload(payload({d}));
  }
  ASSERT_EQ(store.revision(), 4u);
  const std::string& run = store.runId();
  EXPECT_EQ(run.size(), 32u);
  app::detail::CatalogStore other(pub);
  EXPECT_NE(other.runId(), run) << "each run draws its own id";

  struct Asked {
    uint64_t since;
    std::string run;
    const char* heldName;  // nullptr: unknown, the whole catalog
  };
  const Asked asked[] = {
      {4, run, "empat"}, {3, run, "tiga"},  {2, run, "dua"},
      {2, "", "dua"},    {1, run, nullptr},  // too old
      {0, run, nullptr}, {5, run, nullptr}, {3, other.runId(), nullptr},
  };
  for (const Asked& a : asked) {
    const auto got = store.changesSince(a.since, a.run);
    EXPECT_EQ(got.revision, 4u);
    EXPECT_EQ(got.to, store.snapshot());
    if (!a.heldName) {
      EXPECT_EQ(got.from, nullptr) << a.since << " " << a.run;
      continue;
    }
    ASSERT_NE(got.from, nullptr) << a.since << " " << a.run;
    EXPECT_EQ(got.from->devices.at(0).name, a.heldName);
  }

  store.drop();
  EXPECT_EQ(store.changesSince(4, run).from, nullptr);
  EXPECT_EQ(store.changesSince(3, "").from, nullptr);
  store.applyPayload(payload({device("d2", "e2", "rdp", "10.0.0.2")}));
  EXPECT_EQ(store.changesSince(5, run).from, nullptr) << "the dropped catalog is no page's";
  EXPECT_NE(store.changesSince(6, run).from, nullptr);
}

// The catalogs kept for the page's deltas are bounded by their memory as well as their number:
// a large catalog is let go (its page gets the whole catalog) rather than kept twice more.
TEST(CatalogStorePart, KeepsEarlierCatalogsOnlyWithinTheirMemoryBudget) {
  constexpr size_t kBudget = 1 << 20;
  StartedUp pub;
  app::detail::CatalogStore store(pub, kBudget);
  // A catalog of about `share` of the budget: one device with notes that long.
  auto install = [&](const char* name, double share) {
    auto d = device("d1", "e1", "rdp", "10.0.0.1");
    d.name = name;
    d.notes.assign(static_cast<size_t>(share * kBudget), 'n');
    store.applyPayload(payload({d}));
  };
  install("satu", 0);
  install("dua", 0.6);
  install("tiga", 0.6);
  install("empat", 0);
  // Held after "empat": "tiga" alone; "dua" with it would pass the budget.
  const std::string& run = store.runId();
  EXPECT_EQ(store.changesSince(3, run).from->devices.at(0).name, "tiga");
  EXPECT_EQ(store.changesSince(2, run).from, nullptr);
  EXPECT_EQ(store.changesSince(1, run).from, nullptr);

  install("lima", 1.1);  // larger than the whole budget
  install("enam", 0);
  EXPECT_EQ(store.changesSince(6, run).from, store.snapshot());
  EXPECT_EQ(store.changesSince(5, run).from, nullptr) << "a catalog over the budget is not kept";
  EXPECT_EQ(store.changesSince(4, run).from, nullptr) << "nor one before it";
  install("tujuh", 0);
  EXPECT_EQ(store.changesSince(6, run).from->devices.at(0).name, "enam");
  EXPECT_EQ(store.changesSince(5, run).from, nullptr);

  // The estimate counts what the catalog holds.
  app::Catalog big;
  big.devices.resize(1000);
  for (auto& d : big.devices) d.notes.assign(1000, 'n');
  const size_t bytes = app::detail::catalogFootprint(big);
  EXPECT_GT(bytes, 1000 * (sizeof(models::ServerDevice) + 1000));
  EXPECT_LT(bytes, 1000 * (sizeof(models::ServerDevice) + 1100) + 1000);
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

// Between the check of an approved program and its start, another file takes its path (a
// rename over it, as an installer or an attacker in a shared folder would): what starts is the
// file that was checked, a script or a program image, with the arguments, the new session and
// the standard descriptors of any start (nothing else of ours leaks into it).
TEST(LaunchesPart, TheCheckedFileStartsWhenAnotherTakesItsPathBeforeTheStart) {
  StartedUp pub(true);
  auto tracker = std::make_shared<launcher::ProcessTracker>();
  struct EndAll {
    launcher::ProcessTracker& t;
    ~EndAll() {
      for (int64_t pid : t.list()) t.kill(pid);
    }
  } endAll{*tracker};
  app::detail::Launches launches(pub, tracker);
  const fs::path tools = pub.dir.parent_path() / "tools";
  const fs::path rec = pub.dir.parent_path() / "rec";
  for (const auto& d : {tools, rec}) {
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
  }
  ::setenv("ORVANLINK_RECORD_DIR", rec.c_str(), 1);
  ::setenv("ORVANLINK_RECORD_SLEEP_MS", "60000", 1);  // running until ended
  const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const fs::path recorder = fs::path(binDir) / "orvanlink-test-recorder";
  auto script = [](const fs::path& p, const fs::path& marker, const std::string& word) {
    std::ofstream(p, std::ios::trunc)
        << "#!/bin/sh\necho \"" << word << " $*\" > '" << marker.string() << "'\nexec sleep 60\n";
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
  };

  for (const bool image : {false, true}) {
    SCOPED_TRACE(image ? "program image" : "script");
    const fs::path tool = tools / (image ? "alat-biner" : "alat-skrip");
    const fs::path marker = tools / "yang-jalan.txt";
    fs::remove(marker);
    if (image) {
      fs::copy_file(recorder, tool, fs::copy_options::overwrite_existing);
      fs::permissions(tool, fs::perms::owner_all, fs::perm_options::replace);
    } else {
      script(tool, marker, "asli");
    }
    ASSERT_TRUE(launches.approvePath(tool.string(), "Custom"));
    launches.setAfterCheck([&](const std::string& path) {
      const fs::path other = tools / "pengganti";
      script(other, marker, "pengganti");
      fs::rename(other, path);
    });
    auto r = launches.launch("d1", "Kasir", "Custom", "10.0.0.1", "", "", tool.string());
    launches.setAfterCheck({});
    ASSERT_TRUE(r) << r.error().message;
    if (image) {
      auto record = recording::waitRecord(rec, tool.filename().string(), r->pid);
      ASSERT_TRUE(record) << record.error().message;
      EXPECT_EQ(record->args, (std::vector<std::string>{"--host", "10.0.0.1"}));
      EXPECT_TRUE(record->newSession);
      EXPECT_EQ(record->fds.size(), 3u) << "a descriptor of ours reached the program";
      EXPECT_EQ(record->fds["0"], "/dev/null");
    } else {
      EXPECT_TRUE(eventually([&] { return readText(marker) == "asli --host 10.0.0.1\n"; }))
          << readText(marker);
    }
    EXPECT_NE(readText(marker).rfind("pengganti", 0), 0u) << "the file put in its place ran";
    EXPECT_TRUE(tracker->kill(r->pid));
  }
  ::unsetenv("ORVANLINK_RECORD_DIR");
  ::unsetenv("ORVANLINK_RECORD_SLEEP_MS");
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

// Several copies of the program may run at once on one data folder, each with its own part; a
// change made in one must survive the next change made in another.
TEST(UserListsPart, CopiesOnOneDataFolderKeepEachOthersChanges) {
  StartedUp pub;
  app::Catalog cat;
  for (int i = 0; i < 60; ++i) {
    cat.devices.push_back(device("d" + std::to_string(i), "e", "rdp", "10.0.0.1"));
  }
  app::detail::UserLists first(pub);
  app::detail::UserLists second(pub);
  ASSERT_TRUE(first.get("ani", cat));  // both copies have read the (empty) lists
  ASSERT_TRUE(second.get("ani", cat));

  ASSERT_TRUE(first.setFavourite("ani", cat, "d0", true));
  ASSERT_TRUE(second.noteLaunch("ani", cat, "d1", "e"));
  auto seen = first.get("ani", cat);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->favourites, std::vector<std::string>{"d0"});
  EXPECT_EQ(seen->recents.size(), 1u) << "the other copy's launch is shown";

  // Changes at the same moment from both: none is lost (each takes the file's lock).
  auto starAll = [&](app::detail::UserLists& lists, int from) {
    for (int i = from; i < 60; i += 2) {
      EXPECT_TRUE(lists.setFavourite("ani", cat, "d" + std::to_string(i), true));
    }
  };
  std::thread a([&] { starAll(first, 2); });
  std::thread b([&] { starAll(second, 3); });
  a.join();
  b.join();
  app::detail::UserLists third(pub);
  auto all = third.get("ani", cat);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->favourites.size(), 59u);  // d0 and d2..d59
  EXPECT_EQ(all->recents.size(), 1u);
}

}  // namespace
