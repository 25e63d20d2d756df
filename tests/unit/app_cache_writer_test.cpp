// The writer of cache.json: a sync answers before its catalog is on disk, only the newest
// waiting catalog is written, a sign-out still writes what was handed over, and closing writes
// what waits (bounded). Real files in a private data folder and the store's real writer thread;
// the disk is made slow by holding the writer before a write.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog_store.hpp"
#include "published.hpp"
#include "support/app_support.hpp"

using namespace orvanlink;
using namespace apptest;
using app::detail::CatalogStore;

namespace {

Env& env() {
  static Env e("orvanlink-cache-writer");
  return e;
}

// What start-up would publish: a fresh data folder.
struct StartedUp : app::detail::Published {
  StartedUp() {
    dir = env().freshDataDir();
    fs::create_directories(dir);
    setDataDir(dir.string());
    markSettingsTried();
  }
  fs::path dir;
};

// A catalog of `n` devices named "<tag>-<i>", each with one password.
models::SyncPayload catalog(const std::string& tag, int n) {
  models::SyncPayload p;
  p.devices.emplace();
  for (int i = 0; i < n; ++i) {
    models::ServerDevice d;
    d.id = tag + "-" + std::to_string(i);
    d.name = "Perangkat " + d.id;
    d.remotes = std::vector<models::ServerRemote>{
        {"e1", "rdp", "10.0.0.1", "admin", "rahasia-" + d.id, "", ""}};
    p.devices->push_back(std::move(d));
  }
  return p;
}

// The device ids cache.json holds ("" when there is no file).
std::string idsOnDisk(const std::string& path) {
  if (!fs::exists(path)) return "";
  const auto doc = parsed(readText(path));
  std::string ids;
  for (const auto& d : doc["devices"].GetArray()) {
    ids += std::string(ids.empty() ? "" : " ") + d["id"].GetString();
  }
  return ids;
}

// A disk that takes no write until the test lets it: the writer waits before each write
// (at most 10 s, so a sync that writes on its own thread shows up as a failure, not a hang).
class HeldDisk {
 public:
  CatalogStore::BeforeWrite hook() {
    return [this](const std::atomic<bool>&) {
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    };
  }
  // Waits until `n` writes have begun.
  bool entered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= n; });
  }
  int writes() {
    std::lock_guard lock(mu_);
    return entered_;
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(CacheWriter, ASyncAnswersWhileTheDiskIsHeldAndOnlyTheNewestWaitingCatalogIsWritten) {
  StartedUp pub;
  CatalogStore store(pub);
  HeldDisk disk;
  store.setBeforeWrite(disk.hook());

  store.applyPayload(catalog("a", 2));
  ASSERT_TRUE(disk.entered(1));
  // Answered and installed while its write is held.
  EXPECT_EQ(store.revision(), 1u);
  EXPECT_EQ(store.snapshot()->devices.size(), 2u);
  EXPECT_EQ(idsOnDisk(store.cachePath()), "") << "the install waited for the disk";

  // Two more installs while the first write is held: the second replaces the first of them.
  store.applyPayload(catalog("b", 3));
  store.applyPayload(catalog("c", 1));
  EXPECT_EQ(store.revision(), 3u);
  EXPECT_EQ(store.snapshot()->devices.at(0).id, "c-0");
  EXPECT_FALSE(store.finishWrites(std::chrono::milliseconds(20)));

  disk.release();
  ASSERT_TRUE(store.finishWrites(std::chrono::seconds(10)));
  EXPECT_EQ(disk.writes(), 2) << "the write of a and then only the newest, c";
  EXPECT_EQ(idsOnDisk(store.cachePath()), "c-0");
  EXPECT_EQ(readText(store.cachePath()).find("rahasia-"), std::string::npos)
      << "no password in the clear";

  // A later start reads back the catalog written last, passwords opened.
  CatalogStore next(pub);
  next.loadCache();
  ASSERT_EQ(next.snapshot()->devices.size(), 1u);
  EXPECT_EQ(next.snapshot()->devices[0].remotes->at(0).password, "rahasia-c-0");
}

// A sign-out (drop) waits for the write in progress, which is finished whole, and the catalog
// waiting behind it is still written: the next sign-in shows it before its first sync. A sync
// that installed before the sign-out and hands over after it writes nothing, and the password
// table of the ended session is empty once the writes are done. The next session's installs
// are written again.
TEST(CacheWriter, ADropStillWritesWhatWasHandedOverAndFinishesTheWriteInProgress) {
  StartedUp pub;
  CatalogStore store(pub);
  HeldDisk disk;
  store.setBeforeWrite(disk.hook());

  store.applyPayload(catalog("a", 2));
  ASSERT_TRUE(disk.entered(1));
  store.applyPayload(catalog("b", 2));
  std::thread signOut([&] { store.drop(); });
  ASSERT_TRUE(eventually([&] { return store.dropped(); }));
  disk.release();
  signOut.join();

  ASSERT_TRUE(store.finishWrites(std::chrono::seconds(10)));
  EXPECT_EQ(disk.writes(), 2);
  EXPECT_EQ(idsOnDisk(store.cachePath()), "b-0 b-1");
  EXPECT_EQ(store.sealedCount(), 0u) << "the ended session's passwords stay in memory";

  // Signing in again: read back at once, passwords opened.
  store.loadCache();
  ASSERT_EQ(store.snapshot()->devices.size(), 2u);
  EXPECT_EQ(store.snapshot()->devices[1].remotes->at(0).password, "rahasia-b-1");

  store.applyPayload(catalog("c", 1));
  ASSERT_TRUE(store.finishWrites(std::chrono::seconds(10)));
  EXPECT_EQ(idsOnDisk(store.cachePath()), "c-0");
}

// The sign-out right after a sync, as the lock screen's "Keluar" does it, mostly before the
// writer has begun: the next sign-in finds the catalog in the file, and once written nothing
// of the ended session's passwords stays in memory.
TEST(CacheWriter, ASignInRightAfterASignOutReadsTheLastSyncedCatalog) {
  for (int round = 0; round < 20; ++round) {
    StartedUp pub;
    CatalogStore store(pub);
    store.applyPayload(catalog("a", 50));
    store.drop();
    ASSERT_TRUE(store.finishWrites(std::chrono::seconds(10)));
    EXPECT_EQ(store.sealedCount(), 0u) << "round " << round;
    store.applyPayload(catalog("b", 40));
    store.drop();
    store.loadCache();
    ASSERT_EQ(store.snapshot()->devices.size(), 40u) << "round " << round;
  }
}

// Closing writes what waits; a write that is still held when the time for closing has run
// out is given up, and the file keeps the catalog written before it, whole.
TEST(CacheWriter, ClosingWritesWhatWaitsAndGivesUpOnlyAHeldWritePastItsLimit) {
  StartedUp pub;
  std::string path;
  {
    CatalogStore store(pub);
    path = store.cachePath();
    store.setBeforeWrite([](const std::atomic<bool>&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow disk
    });
    store.applyPayload(catalog("a", 2));
    store.applyPayload(catalog("b", 3));
  }
  EXPECT_EQ(idsOnDisk(path), "b-0 b-1 b-2");

  {
    CatalogStore store(pub);
    store.applyPayload(catalog("c", 1));
    ASSERT_TRUE(store.finishWrites(std::chrono::seconds(10)));
    // This disk takes nothing until the store gives up waiting.
    store.setBeforeWrite([](const std::atomic<bool>& givingUp) {
      for (int i = 0; i < 1000 && !givingUp; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    store.applyPayload(catalog("d", 2));
    EXPECT_FALSE(store.closeWrites(std::chrono::milliseconds(50)));
  }
  EXPECT_EQ(idsOnDisk(path), "c-0");
  for (const auto& e : fs::directory_iterator(pub.dir)) {
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }
}

// The shell's shut-down hook returns once the waiting catalog is on disk, while the App still
// lives (a call in flight may hold it past the program's end).
TEST(CacheWriter, ShutDownWritesTheWaitingCatalog) {
  env().freshDataDir();
  auto a = std::make_shared<app::App>(nullptr);
  a->startup(nullptr);
  a->catalog().setBeforeWrite([](const std::atomic<bool>&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  a->applyPayload(catalog("a", 2));
  a->shutdown(nullptr);
  EXPECT_EQ(idsOnDisk(a->cachePath()), "a-0 a-1");
}

}  // namespace
