// The lock through the bound methods, against the demo server: the catalog methods refuse while
// locked, Unlock asks the server, wrong passwords in a row make the next try wait (on a test
// clock), and with the server gone the verifier from the last sign-in decides.

#include <sys/stat.h>

#include <memory>

#include "orvanlink/protect/protect.hpp"
#include "support/app_support.hpp"

using namespace apptest;
using namespace orvanlink;

namespace {

constexpr const char* kRight = R"(["demo123"])";
constexpr const char* kWrong = R"(["demo124"])";
constexpr const char* kPassword = "demo123";

class LockIT : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    env_ = new Env("orvanlink-lock-it");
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

  // Starts an App on the test clock for the server at `url`; `extra` adds settings members.
  void start(const std::string& url, const std::string& extra = "") {
    fs::create_directories(data_);
    std::string s = settingsFile(url, DemoServer::kToken);
    if (!extra.empty()) s.insert(s.size() - 1, ", " + extra);
    writeText(data_ / "settings.json", s);
    app_ = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
    app_->setClock([this] { return now_; });
    table_ = app::bindMethods(app_);
    app_->startup(std::make_shared<FakeWindow>());
  }
  void signIn() {
    auto r = c("Login", R"(["demo","demo123"])");
    ASSERT_TRUE(r.ok) << r.error;
  }

  Call c(const std::string& m, std::string_view args = "[]") { return call(table_, m, args); }
  std::string err(const std::string& m, std::string_view args = "[]") {
    auto r = c(m, args);
    EXPECT_FALSE(r.ok) << m << " succeeded: " << r.json;
    return r.error;
  }
  bool locked() { return c("IsLocked").json == "true"; }
  fs::path verifier() const { return data_ / "unlock.dat"; }

  static Env* env_;
  static DemoServer* demo_;
  fs::path data_;
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'800'000'000)};
  std::shared_ptr<app::App> app_;
  shell::MethodTable table_;
};

Env* LockIT::env_ = nullptr;
DemoServer* LockIT::demo_ = nullptr;

TEST_F(LockIT, CatalogMethodsRefuseUntilTheServerAcceptsThePassword) {
  start(demo_->url());
  signIn();
  ASSERT_TRUE(c("Sync").ok);
  EXPECT_FALSE(locked());
  EXPECT_EQ(c("Lock").json, "null");
  EXPECT_TRUE(locked());

  const std::pair<const char*, const char*> guarded[] = {
      {"GetDevices", "[]"},
      {"GetCategories", "[]"},
      {"GetLocations", "[]"},
      {"Search", R"(["a"])"},
      {"Launch", R"(["d1","x","anydesk","123","","pw",""])"},
  };
  for (const auto& [m, args] : guarded) EXPECT_EQ(err(m, args), "Aplikasi terkunci") << m;
  // What the lock screen needs still answers.
  for (const char* m : {"Status", "IsLoggedIn", "CurrentUser", "Version", "IsMaximised"}) {
    EXPECT_TRUE(c(m).ok) << m;
  }

  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(err("Unlock", R"([""])"), "password wajib diisi");
  EXPECT_TRUE(locked());
  EXPECT_EQ(c("GetDevices").error, "Aplikasi terkunci");

  EXPECT_EQ(c("Unlock", kRight).json, "true");
  EXPECT_FALSE(locked());
  for (const auto& [m, args] : guarded) {
    EXPECT_NE(c(m, args).error, "Aplikasi terkunci") << m;
  }
  EXPECT_GT(parsed(c("GetDevices").json).Size(), 0u);
  // Nothing to unlock: no check at all.
  EXPECT_EQ(c("Unlock", kWrong).json, "true");

  // Signing out ends the lock.
  c("Lock");
  EXPECT_EQ(c("Logout").json, "null");
  EXPECT_FALSE(locked());
}

TEST_F(LockIT, WrongPasswordsInARowMakeTheNextTryWait) {
  start(demo_->url());
  signIn();
  c("Lock");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  // A success before the fifth wrong one starts the count again.
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  c("Lock");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(err("Unlock", kWrong), "Password salah");

  // During the wait even the right password is turned away unchecked, and not counted.
  EXPECT_EQ(err("Unlock", kRight), "Terlalu banyak percobaan. Coba lagi dalam 2 detik.");
  now_ += std::chrono::milliseconds(1500);
  EXPECT_EQ(err("Unlock", kRight), "Terlalu banyak percobaan. Coba lagi dalam 1 detik.");
  EXPECT_EQ(err("Unlock", kWrong), "Terlalu banyak percobaan. Coba lagi dalam 1 detik.");
  now_ += std::chrono::milliseconds(500);

  // Each further wrong password doubles the wait, up to five minutes.
  for (int wait : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    EXPECT_EQ(err("Unlock", kWrong), "Password salah");
    EXPECT_EQ(err("Unlock", kRight),
              "Terlalu banyak percobaan. Coba lagi dalam " + std::to_string(wait) + " detik.");
    now_ += std::chrono::seconds(wait);
  }
  EXPECT_TRUE(locked());
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  c("Lock");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");  // no wait after a success

  // Signing out forgets the count as well.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  c("Logout");
  signIn();
  c("Lock");
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_EQ(c("Unlock", kRight).json, "true");
}

TEST_F(LockIT, WithoutTheServerTheVerifierOfTheLastSignInDecides) {
  auto own = std::make_unique<DemoServer>(env_->root() / "own-demo");
  ASSERT_TRUE(own->ok());
  const std::string url = own->url();
  start(url);
  signIn();

  // The verifier: owner-only, protected, and neither it nor any other file of the data folder
  // holds the password.
  ASSERT_TRUE(fs::exists(verifier()));
  struct stat st {};
  ASSERT_EQ(::stat(verifier().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string stored = readText(verifier());
  EXPECT_TRUE(protect::isProtected(stored)) << stored;
  auto plain = protect::unprotect(stored);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_NE(plain->find(R"("username":"demo")"), std::string::npos) << *plain;
  EXPECT_NE(plain->find("$argon2id$"), std::string::npos) << *plain;
  EXPECT_EQ(plain->find(kPassword), std::string::npos) << *plain;
  for (const auto& e : fs::directory_iterator(data_)) {
    EXPECT_EQ(readText(e.path()).find(kPassword), std::string::npos) << e.path();
  }

  c("Lock");
  own.reset();  // the server is gone
  EXPECT_EQ(err("Unlock", kWrong), "Password salah");
  EXPECT_TRUE(locked());
  EXPECT_EQ(c("Unlock", kRight).json, "true");
  EXPECT_FALSE(locked());

  // Signed out: the verifier goes with the user.
  c("Logout");
  EXPECT_FALSE(fs::exists(verifier()));
}

TEST_F(LockIT, WithoutTheServerAndWithoutAVerifierNothingUnlocks) {
  // A user signed in before verifiers were kept, and a server that does not answer.
  auto own = std::make_unique<DemoServer>(env_->root() / "gone-demo");
  ASSERT_TRUE(own->ok());
  const std::string url = own->url();
  own.reset();
  start(url, R"("logged_in_user": "demo")");
  c("Lock");
  for (int i = 0; i < 6; ++i) {
    // The reason is the server's, and no try counts as a wrong one.
    EXPECT_EQ(err("Unlock", kRight).rfind("tidak dapat menghubungi server: ", 0), 0u);
  }
  EXPECT_TRUE(locked());

  // A verifier of another user does not count either.
  start(demo_->url());
  signIn();
  start(url, R"("logged_in_user": "other")");
  c("Lock");
  EXPECT_EQ(err("Unlock", kRight).rfind("tidak dapat menghubungi server: ", 0), 0u);
  EXPECT_TRUE(locked());
}

}  // namespace
