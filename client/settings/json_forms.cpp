// The two JSON forms of the record: settings.json (token protected, two-space indentation) and
// the page's form across the bridge (token plain).

#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

namespace {

void writeMembers(jsonio::Writer& w, const Settings& s, std::string_view token) {
  static const std::map<std::string, std::string> kEmpty;
  w.beginObject();
  w.field("server_url", s.ServerURL);
  w.field("api_token", token);
  w.key("exe_paths");
  w.stringMap(s.ExePaths ? *s.ExePaths : kEmpty);
  w.field("auto_lock_min", s.AutoLockMin);
  w.field("pipe_delay_ms", s.PipeDelayMs);
  w.field("ping_timeout_ms", s.PingTimeoutMs);
  w.field("remote_crud", s.RemoteCRUD);
  w.field("logged_in_user", s.LoggedInUser);
  w.endObject();
}

// Reads the members present in `v` over `s`; others keep their value.
Result<void> readMembers(const jsonio::Value& v, Settings& s) {
  if (auto r = jsonio::readString(v, "server_url", s.ServerURL); !r) return r;
  if (auto r = jsonio::readString(v, "api_token", s.APIToken); !r) return r;
  if (auto r = jsonio::readStringMap(v, "exe_paths", s.ExePaths); !r) return r;
  if (auto r = jsonio::readInt64(v, "auto_lock_min", s.AutoLockMin); !r) return r;
  if (auto r = jsonio::readInt64(v, "pipe_delay_ms", s.PipeDelayMs); !r) return r;
  if (auto r = jsonio::readInt64(v, "ping_timeout_ms", s.PingTimeoutMs); !r) return r;
  if (auto r = jsonio::readBool(v, "remote_crud", s.RemoteCRUD); !r) return r;
  return jsonio::readString(v, "logged_in_user", s.LoggedInUser);
}

}  // namespace

Result<std::string> EncodeFile(const Settings& s) {
  std::string token;
  if (!s.APIToken.empty()) {
    auto sealed = protect::Protect(s.APIToken);
    if (!sealed) return fail(sealed.error());
    token = std::move(*sealed);
  }
  jsonio::Writer w(true);
  writeMembers(w, s, token);
  return w.take();
}

void WriteJSON(jsonio::Writer& w, const Settings& s) {
  writeMembers(w, s, s.APIToken);
}

Result<Settings> ReadPageSettings(const jsonio::Value& v) {
  Settings s;
  if (v.IsNull()) return s;
  if (auto r = jsonio::expectObject(v, "settings"); !r) return fail(r.error());
  if (auto r = readMembers(v, s); !r) return fail(r.error());
  return s;
}

namespace detail {

Result<void> decodeFile(std::string_view text, Settings& s) {
  auto doc = jsonio::parse(text);
  if (!doc) return fail(doc.error());
  // A file of only null is the defaults.
  if (doc->IsNull()) return {};
  if (auto r = jsonio::expectObject(*doc, "settings"); !r) return r;
  return readMembers(*doc, s);
}

}  // namespace detail

}  // namespace orvanlink::settings
