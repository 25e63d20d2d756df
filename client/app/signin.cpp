// Server test and sign-in. The signed-in user is only a name in the settings; server requests
// are authenticated by the API token alone.

#include "orvanlink/app/app.hpp"
#include "orvanlink/common/text.hpp"

namespace orvanlink::app {

Result<ServerTest> App::TestServer() {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  auto payload = c->SyncDevices(reqCtx_);
  if (!payload) return std::unexpected(payload.error());
  // Nothing of the answer is installed or cached, and the status stays as it was.
  ServerTest t;
  t.ok = true;
  t.devices = payload->Devices ? static_cast<int64_t>(payload->Devices->size()) : 0;
  t.categories = payload->Categories ? static_cast<int64_t>(payload->Categories->size()) : 0;
  return t;
}

Result<LoginInfo> App::Login(std::string_view username, std::string_view password) {
  // The client check comes first, so a missing server setup is reported before the fields.
  auto c = client();
  if (!c) return std::unexpected(c.error());
  const std::string name(trimSpace(username));
  if (name.empty() || password.empty()) return fail("username dan password wajib diisi");
  if (auto r = c->Verify(reqCtx_, name, password); !r) return std::unexpected(r.error());
  if (auto cfg = store()) {
    // A failed write is not reported: memory holds the name, the file keeps the old one.
    (void)cfg->Update([&](settings::Settings& s) { s.LoggedInUser = name; });
  }
  return LoginInfo{true, name};
}

void App::Logout() {
  if (auto cfg = store()) {
    (void)cfg->Update([](settings::Settings& s) { s.LoggedInUser.clear(); });
  }
}

bool App::IsLoggedIn() {
  auto cfg = store();
  return cfg && !cfg->Get().LoggedInUser.empty();
}

std::string App::CurrentUser() {
  auto cfg = store();
  return cfg ? cfg->Get().LoggedInUser : std::string();
}

}  // namespace orvanlink::app
