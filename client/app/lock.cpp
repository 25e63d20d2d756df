// The lock: Lock, IsLocked and Unlock, the count of wrong passwords with its growing delay, and
// the password verifier kept for unlocking while the server cannot be reached.
//
// The verifier has a file of its own in the data folder rather than a member of the settings
// record: the record goes to the page whole (GetSettings) and through SaveSettings, and the
// verifier must reach neither; a file of its own is also simply removed at sign-out. The file
// holds {"username","verifier"} in protected form (like the API token in settings.json),
// written owner-only through fileio; the verifier is a slow salted hash, never the password.

#include <filesystem>
#include <system_error>

#include "orvanlink/common/u8path.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/fileio/fileio.hpp"
#include "orvanlink/protect/protect.hpp"
#include "orvanlink/protect/pwhash.hpp"
#include "session.hpp"

namespace orvanlink::app::detail {

namespace {

// unlock.dat holds one user name and one password hash, protected: a few hundred bytes.
constexpr std::size_t kMaxVerifierBytes = 64u << 10;

std::chrono::seconds delayAfter(int wrong) {
  // The last free try already costs the first delay; each further one doubles it.
  const int doublings = std::min(wrong - kFreeUnlockTries, 16);
  const auto d = kFirstUnlockDelay * (int64_t{1} << doublings);
  return std::min<std::chrono::seconds>(d, kMaxUnlockDelay);
}

Error tooMany(std::chrono::system_clock::duration left) {
  const auto secs = std::chrono::ceil<std::chrono::seconds>(left).count();
  return Error("Terlalu banyak percobaan. Coba lagi dalam " +
               std::to_string(std::max<int64_t>(secs, 1)) + " detik.");
}

}  // namespace

void Session::lock() {
  std::lock_guard l(lockMu_);
  locked_ = true;
}

bool Session::isLocked() const {
  std::lock_guard l(lockMu_);
  return locked_;
}

Result<void> Session::unlock(std::string_view password) {
  std::lock_guard one(unlockMu_);
  {
    std::lock_guard l(lockMu_);
    if (!locked_) return {};
    if (retryAt_) {
      const auto t = pub_.now();
      if (t < *retryAt_) return fail(tooMany(*retryAt_ - t));
    }
  }
  if (password.empty()) return fail("password wajib diisi");
  const std::string user = currentUser();
  if (user.empty()) return fail("tidak ada pengguna yang masuk");

  bool right = false;
  bool byServer = false;
  std::optional<Error> noVerdict;
  if (auto c = pub_.client(); !c) {
    noVerdict = c.error();
  } else if (auto v = c->checkPassword(pub_.requests(), user, password); !v) {
    noVerdict = v.error();
  } else {
    right = *v == sync::Client::Verdict::Accepted;
    byServer = true;
  }
  if (noVerdict) {
    auto offline = checkVerifier(user, password);
    // Nothing can check the password: the server's error says why.
    if (!offline) return fail(*noVerdict);
    right = *offline;
  }

  {
    std::lock_guard l(lockMu_);
    if (!right) {
      ++wrongTries_;
      if (wrongTries_ >= kFreeUnlockTries) retryAt_ = pub_.now() + delayAfter(wrongTries_);
      return fail("Password salah");
    }
    locked_ = false;
    wrongTries_ = 0;
    retryAt_.reset();
  }
  // The server's current password becomes the offline one (it may have changed since sign-in).
  if (byServer) storeVerifier(user, password);
  return {};
}

std::string Session::verifierPath() const {
  return pub_.dataFile(kVerifierFile);
}

void Session::storeVerifier(const std::string& user, std::string_view password) {
  const std::string path = verifierPath();
  if (path.empty()) return;
  auto hash = protect::hashPassword(password);
  std::optional<std::string> sealed;
  if (hash) {
    jsonio::Writer w;
    w.beginObject();
    w.field("username", user);
    w.field("verifier", *hash);
    w.endObject();
    auto s = protect::protect(w.take());
    if (s) sealed = std::move(*s);
  }
  std::lock_guard l(verifierMu_);
  // Without a new verifier the old one (perhaps of an older password) must not stay either.
  if (!sealed || !fileio::replaceFile(path, *sealed)) {
    std::error_code ec;
    std::filesystem::remove(pathFromUtf8(path), ec);
  }
}

void Session::dropVerifier() {
  const std::string path = verifierPath();
  if (path.empty()) return;
  std::lock_guard l(verifierMu_);
  std::error_code ec;
  std::filesystem::remove(pathFromUtf8(path), ec);
}

Result<bool> Session::checkVerifier(const std::string& user, std::string_view password) const {
  const std::string path = verifierPath();
  if (path.empty()) return fail("tidak ada verifier password");
  Result<std::optional<std::string>> text;
  {
    std::lock_guard l(verifierMu_);
    text = fileio::readFile(path, kMaxVerifierBytes);
  }
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail("tidak ada verifier password");
  auto plain = protect::unprotect(**text);
  if (!plain) return std::unexpected(plain.error());
  auto doc = jsonio::parse(*plain);
  if (!doc) return std::unexpected(doc.error());
  std::string name, verifier;
  if (auto r = jsonio::expectObject(*doc, "verifier"); !r) return std::unexpected(r.error());
  if (auto r = jsonio::readString(*doc, "username", name); !r) return std::unexpected(r.error());
  if (auto r = jsonio::readString(*doc, "verifier", verifier); !r) {
    return std::unexpected(r.error());
  }
  if (name != user) return fail("verifier password milik pengguna lain");
  return protect::checkPassword(verifier, password);
}

}  // namespace orvanlink::app::detail
