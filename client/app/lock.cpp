// The lock: Lock, IsLocked and Unlock, the count of wrong passwords with its growing delay, and
// the password verifier kept in memory for unlocking while the server cannot be reached.
//
// The lock hides the catalog while the user steps away from an open window; it is no
// protection of an unattended computer (the system's own lock is), so it is not carried over a
// restart, and nothing derived from the password is written to disk for it. The verifier is a
// slow salted hash, never the password, held only by this process.

#include <algorithm>
#include <string>

#include "orvanlink/common/wipe.hpp"
#include "orvanlink/protect/pwhash.hpp"
#include "session.hpp"

namespace orvanlink::app::detail {

namespace {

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

void Session::storeVerifier(const std::string& user, std::string_view password) {
  auto hash = protect::hashPassword(password);
  std::string old;
  {
    std::lock_guard l(verifierMu_);
    old = std::move(verifier_);
    verifier_.clear();
    verifierUser_.clear();
    // Without a new verifier the old one (perhaps of an older password) must not stay either.
    if (hash) {
      verifier_ = std::move(*hash);
      verifierUser_ = user;
    }
  }
  wipe(old);
}

void Session::dropVerifier() {
  std::string old;
  {
    std::lock_guard l(verifierMu_);
    old = std::move(verifier_);
    verifier_.clear();
    verifierUser_.clear();
  }
  wipe(old);
}

Result<bool> Session::checkVerifier(const std::string& user, std::string_view password) const {
  // Checked on a copy: the check is slow, and a sign-in must not wait for it.
  std::string verifier;
  {
    std::lock_guard l(verifierMu_);
    if (verifier_.empty()) return fail("tidak ada verifier password");
    if (verifierUser_ != user) return fail("verifier password milik pengguna lain");
    verifier = secretText(verifier_);
  }
  auto right = protect::checkPassword(verifier, password);
  wipe(verifier);
  return right;
}

Session::~Session() {
  dropVerifier();
}

}  // namespace orvanlink::app::detail
