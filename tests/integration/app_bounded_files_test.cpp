// The data folder's files replaced by things that never end: each reader of App (settings,
// cache, the user lists) meets a FIFO without a writer, a link to /dev/zero and a 1 GiB
// (sparse) file, treats it as a damaged file and goes on; the verifier file of earlier versions
// is removed unread.

#include <sys/stat.h>

#include <future>
#include <memory>

#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

// A server address that refuses at once: Unlock cannot ask it.
constexpr const char* kDeadServer = "http://127.0.0.1:1";

enum class Hostile { Fifo, DevZero, Huge };

void plant(Hostile kind, const fs::path& p) {
  fs::remove(p);
  switch (kind) {
    case Hostile::Fifo:
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      break;
    case Hostile::DevZero:
      fs::create_symlink("/dev/zero", p);
      break;
    case Hostile::Huge: {
      std::ofstream(p, std::ios::binary) << "{";
    }
      fs::resize_file(p, uint64_t{1} << 30);
      break;
  }
}

const char* nameOf(Hostile kind) {
  switch (kind) {
    case Hostile::Fifo:
      return "FIFO";
    case Hostile::DevZero:
      return "link to /dev/zero";
    case Hostile::Huge:
      return "1 GiB file";
  }
  return "";
}

// Runs fn on a thread of its own and waits a bounded time: a read that hangs fails the test
// instead of holding the suite (the stuck thread is left to the end of the process).
template <class T>
std::optional<T> within(std::function<T()> fn) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
  if (answer.wait_for(20s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

class BoundedFilesIT : public ::testing::Test {
 public:
  static void SetUpTestSuite() { env_ = new Env("orvanlink-bounded-files-it"); }
  static void TearDownTestSuite() { delete env_; }

 protected:
  // A data folder with good settings (user "demo" signed in) and nothing else.
  void SetUp() override {
    data_ = env_->freshDataDir();
    fs::create_directories(data_);
    std::string s = settingsFile(kDeadServer, "tok");
    s.insert(s.size() - 1, R"(, "logged_in_user": "demo")");
    writeText(data_ / "settings.json", s);
  }

  // Starts an App on data_; false when start-up did not end.
  bool start() {
    auto a = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
    auto started = within<bool>([a] {
      a->startup(nullptr);
      return true;
    });
    app_ = a;
    return started.has_value();
  }

  static Env* env_;
  fs::path data_;
  std::shared_ptr<app::App> app_;
};

Env* BoundedFilesIT::env_ = nullptr;

constexpr Hostile kKinds[] = {Hostile::Fifo, Hostile::DevZero, Hostile::Huge};

TEST_F(BoundedFilesIT, SettingsFileLoadsAsDamagedAndStaysUntouched) {
  for (Hostile kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    SetUp();
    const fs::path file = data_ / "settings.json";
    plant(kind, file);
    const auto type = fs::symlink_status(file).type();
    ASSERT_TRUE(start());
    // No store: the defaults stand, and nothing is written over the entry.
    EXPECT_EQ(app_->getSettings().serverUrl, settings::kDefaultServerUrl);
    EXPECT_EQ(fs::symlink_status(file).type(), type);
  }
}

TEST_F(BoundedFilesIT, CacheFileIsIgnored) {
  for (Hostile kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    SetUp();
    plant(kind, data_ / "cache.json");
    ASSERT_TRUE(start());
    EXPECT_EQ(app_->status().devices, 0);
    EXPECT_EQ(app_->getSettings().serverUrl, kDeadServer);
  }
}

TEST_F(BoundedFilesIT, UserListsFileIsSetAsideAndTheListsStartEmpty) {
  for (Hostile kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    SetUp();
    const fs::path file = data_ / "userlists-64656d6f.json";  // "demo" in hex
    plant(kind, file);
    ASSERT_TRUE(start());
    auto lists = within<Result<userlists::Lists>>([a = app_] { return a->getUserLists(); });
    ASSERT_TRUE(lists) << "GetUserLists did not end";
    ASSERT_TRUE(*lists) << (*lists).error().message;
    EXPECT_TRUE((*lists)->favourites.empty() && (*lists)->recents.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(data_)) {
      aside += e.path().filename().string().starts_with("userlists-64656d6f.json.damaged-");
    }
    EXPECT_EQ(aside, 1);
  }
}

// A verifier file of an earlier version, whatever it is now, is removed at start without being
// read, and unlocking has only the server to ask.
TEST_F(BoundedFilesIT, OldUnlockVerifierIsRemovedUnread) {
  for (Hostile kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    SetUp();
    const fs::path file = data_ / "unlock.dat";
    plant(kind, file);
    ASSERT_TRUE(start());
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    app_->lock();
    auto r = within<Result<void>>([a = app_] { return a->unlock("demo123"); });
    ASSERT_TRUE(r) << "Unlock did not end";
    ASSERT_FALSE(*r);
    EXPECT_EQ((*r).error().message.rfind("tidak dapat menghubungi server: ", 0), 0u)
        << (*r).error().message;
    EXPECT_TRUE(app_->isLocked());
  }
}

}  // namespace
