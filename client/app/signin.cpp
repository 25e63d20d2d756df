// Server test and sign-in. A sign-in also leaves the password's verifier in memory for the lock
// (lock.cpp); a sign-out drops it and ends the lock.

#include "orvanlink/common/text.hpp"
#include "session.hpp"

namespace orvanlink::app::detail {

Session::Session(const Published& pub) : pub_(pub) {}

Result<ServerTest> Session::testServer() {
  auto c = pub_.client();
  if (!c) return std::unexpected(c.error());
  auto payload = c->syncDevices(pub_.requests());
  if (!payload) return std::unexpected(payload.error());
  // Nothing of the answer is installed or cached, and the status stays as it was.
  ServerTest t;
  t.ok = true;
  t.devices = payload->devices ? static_cast<int64_t>(payload->devices->size()) : 0;
  t.categories = payload->categories ? static_cast<int64_t>(payload->categories->size()) : 0;
  return t;
}

Result<LoginInfo> Session::login(std::string_view username, std::string_view password) {
  // The client check comes first, so a missing server setup is reported before the fields.
  auto c = pub_.client();
  if (!c) return std::unexpected(c.error());
  const std::string name(trimSpace(username));
  if (name.empty() || password.empty()) return fail("username dan password wajib diisi");
  if (auto r = c->verify(pub_.requests(), name, password); !r) return std::unexpected(r.error());
  if (auto cfg = pub_.store()) {
    // A failed write is not reported: memory holds the name, the file keeps the old one.
    (void)cfg->update([&](settings::Settings& s) { s.loggedInUser = name; });
  }
  // For unlocking while the server cannot be reached; a failure only costs that.
  storeVerifier(name, password);
  return LoginInfo{true, name};
}

void Session::logout() {
  if (auto cfg = pub_.store()) {
    (void)cfg->update([](settings::Settings& s) { s.loggedInUser.clear(); });
  }
  dropVerifier();
  std::lock_guard l(lockMu_);
  locked_ = false;
  wrongTries_ = 0;
  retryAt_.reset();
}

bool Session::isLoggedIn() const {
  auto cfg = pub_.store();
  return cfg && !cfg->get().loggedInUser.empty();
}

std::string Session::currentUser() const {
  auto cfg = pub_.store();
  return cfg ? cfg->get().loggedInUser : std::string();
}

}  // namespace orvanlink::app::detail
