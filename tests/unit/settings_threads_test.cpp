// Readers and writers of one store at the same time: every reader sees a whole record.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"

namespace fs = std::filesystem;
using namespace orvanlink;

TEST(SettingsThreads, ReadersSeeWholeRecordsWhileUpdating) {
  const fs::path dir =
      fs::temp_directory_path() / ("settings-threads-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ::setenv("XDG_DATA_HOME", (dir / "keys").c_str(), 1);
  auto loaded = settings::load((dir / "data").string());
  ASSERT_TRUE(loaded.store);
  auto store = loaded.store;

  ASSERT_TRUE(store->update([](settings::Settings& s) {
    s.loggedInUser = "user5";
    (*s.exePaths)["SSH"] = "/bin/ssh5";
  }));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        settings::Settings s = store->get();
        // Each update writes the same number into all three places; a torn read would differ.
        const std::string n = std::to_string(s.autoLockMin);
        if (s.loggedInUser != "user" + n || s.exePaths->at("SSH") != "/bin/ssh" + n) ++torn;
        s.exePaths->clear();  // the copy is the caller's own
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= 30; ++i) {
        const int64_t n = w * 1000 + i;
        auto r = store->update([n](settings::Settings& s) {
          s.autoLockMin = n;
          s.loggedInUser = "user" + std::to_string(n);
          (*s.exePaths)["SSH"] = "/bin/ssh" + std::to_string(n);
          s.apiToken = "token" + std::to_string(n);
        });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);

  // The file holds the last update whole.
  auto again = settings::load((dir / "data").string());
  ASSERT_TRUE(again.store);
  EXPECT_EQ(again.store->get(), store->get());
  fs::remove_all(dir);
}

// The first use of the protected form from several threads at once makes one key, which all of
// them share (the catalog cache and the settings store may start at the same moment).
TEST(SettingsThreads, FirstProtectFromManyThreadsMakesOneKey) {
  const fs::path dir =
      fs::temp_directory_path() / ("protect-threads-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  protect::testing::resetKeyCache();
  std::atomic<int> failures{0};
  std::vector<std::string> sealed(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string plain = "pw-" + std::to_string(t) + "-" + std::to_string(i);
        auto s = protect::protect(plain);
        auto back = s ? protect::unprotect(*s) : Result<std::string>(fail("x"));
        if (!back || *back != plain) ++failures;
        if (s) sealed[static_cast<size_t>(t)] = *s;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each thread's last value opens in the others' key: there was only ever one key.
  protect::testing::resetKeyCache();
  for (const auto& s : sealed) EXPECT_TRUE(protect::unprotect(s).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "orvanlink-keys"), fs::directory_iterator{}),
            1);
  fs::remove_all(dir);
}
