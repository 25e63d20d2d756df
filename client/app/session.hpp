#pragma once
// The session part of App: the server test, sign-in and sign-out, the lock, and the password
// verifier kept in memory for unlocking while the server cannot be reached. The signed-in user
// is only a name in the settings; server requests are authenticated by the API token alone.
//
// Three locks, never held together: lockMu_ guards the lock state and is held only briefly
// (the guard of every catalog call takes it); unlockMu_ lets one unlock check run at a time, so
// tries sent at once cannot outrun the count of wrong ones; verifierMu_ guards the verifier
// (held only to replace, drop or copy it, never while hashing or checking).

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/app/app.hpp"
#include "published.hpp"

namespace orvanlink::app::detail {

class Session {
 public:
  explicit Session(const Published& pub);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<ServerTest> testServer();
  Result<LoginInfo> login(std::string_view username, std::string_view password);
  // Forgets the signed-in user and the verifier, and ends the lock.
  void logout();
  bool isLoggedIn() const;
  std::string currentUser() const;

  // Lock always succeeds, and lasts until Unlock, Logout or the end of the program. Unlock
  // checks the signed-in user's password with the server; only when no verdict can be had from
  // it, against the verifier of this run. Unlocking an unlocked session succeeds without a check.
  void lock();
  bool isLocked() const;
  Result<void> unlock(std::string_view password);

 private:
  // Keeps a verifier of `password` for `user`, replacing the one kept before; when none can be
  // made the old one goes too, so an older password never stays valid. Hashes before taking any
  // lock.
  void storeVerifier(const std::string& user, std::string_view password);
  void dropVerifier();
  // The verifier's answer for `user`: an error when there is none (or not for `user`).
  Result<bool> checkVerifier(const std::string& user, std::string_view password) const;

  const Published& pub_;

  mutable std::mutex lockMu_;
  bool locked_ = false;
  int wrongTries_ = 0;  // wrong unlock passwords in a row
  std::optional<std::chrono::system_clock::time_point> retryAt_;
  std::mutex unlockMu_;

  // The verifier exists only in this process: made from the password of this run's sign-in, or
  // of its last unlock that the server accepted (the password may have changed since the
  // sign-in). A restart starts without one, and nothing derived from the password is stored.
  mutable std::mutex verifierMu_;
  std::string verifierUser_;
  std::string verifier_;  // a slow salted hash (protect/pwhash.hpp); empty: none
};

}  // namespace orvanlink::app::detail
