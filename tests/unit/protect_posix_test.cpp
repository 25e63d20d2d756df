// The protected form on Linux: round trips, plain values, tampering, the key file and, when run
// under a private session bus with gnome-keyring (protect_keyring.sh), the Secret Service.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include "base64.hpp"
#include "guarded_key_posix.hpp"
#include "key_store_posix.hpp"
#include "orvanlink/protect/harden.hpp"
#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"

namespace fs = std::filesystem;
using namespace orvanlink;

namespace {

bool keyringRun() {
  const char* v = std::getenv("ORVANLINK_EXPECT_KEYRING");
  return v && std::string(v) == "1";
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// A fresh HOME and XDG_DATA_HOME per test, so every test starts without a key. Under the
// keyring run the wrapper already gave the process fresh folders and the keyring key is shared.
class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyringRun()) {
      root_ = fs::temp_directory_path() /
              ("protect-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::remove_all(root_);
      fs::create_directories(root_ / "home");
      oldHome_ = envOr("HOME", "");
      ::setenv("HOME", (root_ / "home").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      ::unsetenv("APPDATA");
    }
    protect::testing::resetKeyCache();
  }
  void TearDown() override {
    protect::testing::resetKeyCache();
    if (!root_.empty()) {
      ::setenv("HOME", oldHome_.c_str(), 1);
      fs::remove_all(root_);
    }
  }
  fs::path root_;
  std::string oldHome_;
};

std::string protectOk(std::string_view plain) {
  auto r = protect::protect(plain);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : std::string();
}

}  // namespace

TEST_F(ProtectTest, RoundTripsAnyText) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string cases[] = {
      "",
      "x",
      "s3cr3t-token",
      "kata sandi: ünïcödé ✓ 密码",
      binary,
      std::string(100000, 'a'),
      "olp1:looks-marked-but-is-plain-input",
  };
  for (const auto& plain : cases) {
    const std::string sealed = protectOk(plain);
    EXPECT_TRUE(protect::isProtected(sealed));
    auto back = protect::unprotect(sealed);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, plain);
  }
  // A fresh nonce per value: the same plain text never gives the same protected text.
  EXPECT_NE(protectOk("same"), protectOk("same"));
}

TEST_F(ProtectTest, PlainValuesPassThrough) {
  for (std::string_view plain : {"", "plain-token", "OLP1:upper case is not the marker", "olp1"}) {
    EXPECT_FALSE(protect::isProtected(plain));
    auto r = protect::unprotect(plain);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, plain);
  }
  // Reading plain values needs no key at all.
  if (!keyringRun()) {
    EXPECT_FALSE(fs::exists(*protect::detail::keyFilePath()));
  }
}

TEST_F(ProtectTest, RejectsDamagedValues) {
  const std::string sealed = protectOk("secret value");
  const std::string body = sealed.substr(protect::kMarker.size());
  std::string raw = *protect::detail::base64Decode(body);
  const auto marked = [](std::string_view bytes) {
    return std::string(protect::kMarker) + protect::detail::base64Encode(bytes);
  };
  std::string flippedCipher = raw;
  flippedCipher[30] ^= 0x01;  // inside the ciphertext, past the 24-byte nonce
  std::string flippedNonce = raw;
  flippedNonce[0] ^= 0x80;
  std::string flippedTag = raw;
  flippedTag.back() ^= 0x01;

  const std::string cases[] = {
      marked(flippedCipher),
      marked(flippedNonce),
      marked(flippedTag),
      marked(raw.substr(0, raw.size() - 1)),                            // truncated
      marked(raw.substr(0, 39)),                                        // shorter than nonce + tag
      std::string(protect::kMarker),                                    // marker alone
      std::string(protect::kMarker) + "!!!!",                           // not Base64
      std::string(protect::kMarker) + body.substr(0, body.size() - 1),  // bad length
      std::string(protect::kMarker) + body + "\n",
  };
  for (const auto& bad : cases) {
    auto r = protect::unprotect(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST_F(ProtectTest, Base64IsStrict) {
  using protect::detail::base64Decode;
  using protect::detail::base64Encode;
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  EXPECT_EQ(base64Decode("Zm9vYg=="), "foob");
  for (std::string_view bad : {"Zg=", "Zh==", "Zm9=", "Z===", "=Zm9", "Zm=v", "Zm9v\n", "Zm-v"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST_F(ProtectTest, KeyFileIsPrivateAndOutsideTheDataFolder) {
  if (keyringRun()) GTEST_SKIP() << "the keyring run keeps no key file";
  protectOk("x");
  EXPECT_EQ(protect::testing::keySource(), "file");
  const fs::path key = *protect::detail::keyFilePath();
  EXPECT_EQ(key, root_ / "data" / "orvanlink-keys" / "key");
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Without XDG_DATA_HOME the key goes to ~/.local/share, still not the data folder
  // (~/.config/orvanlink).
  ::unsetenv("XDG_DATA_HOME");
  protect::testing::resetKeyCache();
  protectOk("y");
  const fs::path fallback = root_ / "home" / ".local" / "share" / "orvanlink-keys" / "key";
  EXPECT_TRUE(fs::exists(fallback));
  auto dataDir = settings::dataDir();
  ASSERT_TRUE(dataDir.has_value());
  const std::string data = fs::path(*dataDir).lexically_normal().string() + "/";
  EXPECT_FALSE(fallback.string().starts_with(data));
  EXPECT_FALSE(key.string().starts_with(data));
}

TEST_F(ProtectTest, KeyIsReadBackAndAnotherKeyFails) {
  if (keyringRun()) GTEST_SKIP() << "key file case";
  const std::string sealed = protectOk("token");
  // A new process (simulated by dropping the cache) reads the same key from the file.
  protect::testing::resetKeyCache();
  auto again = protect::unprotect(sealed);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, "token");

  // Another user's key (another key file) cannot open it, and says so.
  ::setenv("XDG_DATA_HOME", (root_ / "other").c_str(), 1);
  protect::testing::resetKeyCache();
  protectOk("make the other key");
  auto foreign = protect::unprotect(sealed);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_NE(foreign.error().message.find("kunci"), std::string::npos);
}

// A batch keeps the key at hand on its thread: values open and seal as without it (a damaged
// one still fails), another thread's calls go on meanwhile instead of waiting for the batch,
// and after it ends (nested batches included) every call works as before.
TEST_F(ProtectTest, BatchOpensManyValuesWhileOtherThreadsGoOn) {
  std::vector<std::string> sealed;
  for (int i = 0; i < 200; ++i) sealed.push_back(protectOk("pw-" + std::to_string(i)));
  std::string damaged = sealed[7];
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  {
    protect::Batch batch;
    protect::Batch nested;
    // Beginning a batch fetches no key: one that opens nothing costs nothing.
    if (!keyringRun()) {
      protect::testing::resetKeyCache();
      EXPECT_EQ(protect::testing::keySource(), "");
    }
    for (int i = 0; i < 200; ++i) {
      auto plain = protect::unprotect(sealed[static_cast<size_t>(i)]);
      ASSERT_TRUE(plain.has_value()) << plain.error().message;
      EXPECT_EQ(*plain, "pw-" + std::to_string(i));
    }
    EXPECT_FALSE(protect::unprotect(damaged).has_value());
    std::string other;
    std::thread([&] {
      auto s = protect::protect("from another thread");
      auto back = s ? protect::unprotect(*s) : Result<std::string>(fail("not sealed"));
      other = back ? *back : back.error().message;
    }).join();
    EXPECT_EQ(other, "from another thread");
    const std::string inside = protectOk("sealed in the batch");
    EXPECT_EQ(protect::unprotect(inside).value_or(""), "sealed in the batch");
  }
  EXPECT_EQ(protect::unprotect(sealed[0]).value_or(""), "pw-0");
  EXPECT_EQ(protect::unprotect(protectOk("after")).value_or(""), "after");
}

TEST_F(ProtectTest, BrokenKeyFileIsAnErrorNotReplaced) {
  if (keyringRun()) GTEST_SKIP() << "key file case";
  const fs::path key = *protect::detail::keyFilePath();
  fs::create_directories(key.parent_path());
  { std::ofstream(key) << "short"; }
  auto r = protect::protect("x");
  ASSERT_FALSE(r.has_value());
  {
    // A batch that could not get the key says why at every call.
    protect::Batch batch;
    EXPECT_FALSE(protect::protect("x").has_value());
    EXPECT_FALSE(protect::unprotect("olp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                     .has_value());
  }
  std::string content(16, '\0');
  std::ifstream(key).read(content.data(), 16);
  EXPECT_EQ(content.c_str(), std::string("short"));  // a damaged key is never silently replaced
}

TEST_F(ProtectTest, SecretServiceHoldsTheKey) {
  if (!keyringRun()) GTEST_SKIP() << "runs under protect_keyring.sh";
  const std::string sealed = protectOk("token via keyring");
  EXPECT_EQ(protect::testing::keySource(), "secret-service");
  EXPECT_FALSE(fs::exists(*protect::detail::keyFilePath())) << "a key file was written";

  // The key is in the keyring under our schema, as 64 hex digits.
  GError* err = nullptr;
  gchar* hex = secret_password_lookup_sync(protect::detail::secretSchema(), nullptr, &err,
                                           protect::detail::kSecretAttribute,
                                           protect::detail::kSecretAttributeValue, nullptr);
  ASSERT_EQ(err, nullptr) << err->message;
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(std::string(hex).size(), 64u);
  secret_password_free(hex);

  // Fetched again from the keyring (a new process), the same key opens the value.
  protect::testing::resetKeyCache();
  auto back = protect::unprotect(sealed);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, "token via keyring");
  EXPECT_EQ(protect::testing::keySource(), "secret-service");
  EXPECT_FALSE(fs::exists(*protect::detail::keyFilePath()));

  // Forcing the key-file backend gives another key, which cannot open the keyring's value.
  ::setenv("ORVANLINK_PROTECT_BACKEND", "file", 1);
  protect::testing::resetKeyCache();
  EXPECT_FALSE(protect::unprotect(sealed).has_value());
  ::unsetenv("ORVANLINK_PROTECT_BACKEND");
  fs::remove_all(fs::path(*protect::detail::keyFilePath()).parent_path());
  protect::testing::resetKeyCache();

  // A locked keyring (unlock refused: here no prompter can show) hides the key from a lookup.
  // The key must then not be replaced by a new one, which would overwrite the only copy of the
  // old key, and no key file may appear beside it. The keyring stays locked for the rest of the
  // process, so this comes last.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &err), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  auto locked = protect::protect("x");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code, protect::detail::kKeyUnreadable);
  EXPECT_FALSE(protect::unprotect(sealed).has_value());
  EXPECT_FALSE(fs::exists(*protect::detail::keyFilePath()));
  auto stillThere = protect::detail::secretItemExists();
  ASSERT_TRUE(stillThere.has_value()) << stillThere.error().message;
  EXPECT_TRUE(*stillThere);
  protect::testing::resetKeyCache();
}

// The key in memory: readable inside use() only; any other read faults.
TEST(GuardedKey, KeyIsReadableOnlyWhileInUse) {
  ASSERT_GE(sodium_init(), 0);
  protect::detail::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i + 1);
  auto guarded = protect::detail::GuardedKey::create(key);
  ASSERT_TRUE(guarded) << guarded.error().message;
  const bool same = (*guarded)->use(
      [&](const unsigned char* k) { return std::memcmp(k, key.data(), key.size()) == 0; });
  EXPECT_TRUE(same);
  const auto* at = static_cast<const volatile unsigned char*>((*guarded)->address());
  // Killed by the fault, or (under AddressSanitizer) ended by its report: anything but a
  // clean exit after the read.
  EXPECT_EXIT(
      {
        (void)at[0];
        std::_Exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

// Start-up hardening, in a child so that this test process keeps its own settings.
TEST(Harden, NoCoreDumpAndNotDumpable) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = protect::hardenProcess() ? 0 : 1;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) code |= 2;
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      code |= 4;
    }
    std::_Exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: failed, 2: still dumpable, 4: core size not 0";
}
