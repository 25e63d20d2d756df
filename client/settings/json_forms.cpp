// The two JSON forms of the record: settings.json (token protected, two-space indentation) and
// the page's form across the bridge (no token at all).

#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

namespace {

bool isSha256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The file keeps an approval stored by an earlier version as the plain string it was, so it
// stays recognisable as one that must be given again; the page sees every approval as an object.
void writeApprovals(jsonio::Writer& w, const std::vector<Approval>& list, bool pageForm) {
  w.beginArray();
  for (const Approval& a : list) {
    if (a.renewalNeeded() && !pageForm) {
      w.string(a.path);
      continue;
    }
    w.beginObject();
    w.field("path", a.path);
    w.field("tool", a.tool);
    w.field("size", a.size);
    w.field("sha256", a.sha256);
    if (pageForm) w.field("renew", a.renewalNeeded());
    w.endObject();
  }
  w.endArray();
}

// A plain string (an earlier version's approval) or {path, tool, size, sha256}.
Result<void> readApproval(const jsonio::Value& e, Approval& a) {
  constexpr std::string_view kWhat = "approved_paths";
  if (e.IsString()) return jsonio::asString(e, kWhat, a.path);
  if (auto r = jsonio::expectObject(e, kWhat); !r) return r;
  if (auto r = jsonio::readString(e, "path", a.path); !r) return r;
  if (auto r = jsonio::readString(e, "tool", a.tool); !r) return r;
  if (auto r = jsonio::readInt64(e, "size", a.size); !r) return r;
  if (auto r = jsonio::readString(e, "sha256", a.sha256); !r) return r;
  // A digest that is not one would make the approval fit no file, or look like an old one.
  if (a.path.empty() || a.tool.empty() || a.size < 0 || !isSha256Hex(a.sha256)) {
    return fail("member \"approved_paths\": persetujuan tidak lengkap: " + a.path);
  }
  return {};
}

// `tokenSet`: the page's form, which says only whether a token is stored.
void writeMembers(jsonio::Writer& w, const Settings& s, std::string_view token,
                  std::optional<bool> tokenSet = std::nullopt) {
  static const std::map<std::string, std::string> kEmpty;
  w.beginObject();
  w.field("server_url", s.serverUrl);
  w.field("api_token", token);
  if (tokenSet) w.field("api_token_set", *tokenSet);
  w.key("exe_paths");
  w.stringMap(s.exePaths ? *s.exePaths : kEmpty);
  w.field("auto_lock_min", s.autoLockMin);
  w.field("pipe_delay_ms", s.pipeDelayMs);
  w.field("ping_timeout_ms", s.pingTimeoutMs);
  w.field("remote_crud", s.remoteCrud);
  w.field("logged_in_user", s.loggedInUser);
  w.key("approved_paths");
  writeApprovals(w, s.approvedPaths, tokenSet.has_value());
  if (tokenSet) w.field("server_plain_http", sendsInTheClear(s.serverUrl));
  w.endObject();
}

// Reads the members present in `v` over `s`; others keep their value.
Result<void> readMembers(const jsonio::Value& v, Settings& s) {
  if (auto r = jsonio::readString(v, "server_url", s.serverUrl); !r) return r;
  if (auto r = jsonio::readString(v, "api_token", s.apiToken); !r) return r;
  if (auto r = jsonio::readStringMap(v, "exe_paths", s.exePaths); !r) return r;
  if (auto r = jsonio::readInt64(v, "auto_lock_min", s.autoLockMin); !r) return r;
  if (auto r = jsonio::readInt64(v, "pipe_delay_ms", s.pipeDelayMs); !r) return r;
  if (auto r = jsonio::readInt64(v, "ping_timeout_ms", s.pingTimeoutMs); !r) return r;
  if (auto r = jsonio::readBool(v, "remote_crud", s.remoteCrud); !r) return r;
  if (auto r = jsonio::readString(v, "logged_in_user", s.loggedInUser); !r) return r;
  // Missing keeps the current list; null reads as an empty one.
  std::optional<std::vector<Approval>> approved = s.approvedPaths;
  if (auto r = jsonio::readList(v, "approved_paths", approved, readApproval); !r) return r;
  s.approvedPaths = approved ? std::move(*approved) : std::vector<Approval>{};
  return {};
}

}  // namespace

Result<std::string> encodeFile(const Settings& s) {
  std::string token;
  if (!s.apiToken.empty()) {
    auto sealed = protect::protect(s.apiToken);
    if (!sealed) return fail(sealed.error());
    token = std::move(*sealed);
  }
  jsonio::Writer w(true);
  writeMembers(w, s, token);
  return w.take();
}

void writeJson(jsonio::Writer& w, const Settings& s) {
  writeMembers(w, s, std::string_view(), !s.apiToken.empty());
}

void writeApprovalList(jsonio::Writer& w, const std::vector<Approval>& list) {
  writeApprovals(w, list, true);
}

Result<Settings> readPageSettings(const jsonio::Value& v) {
  Settings s;
  if (v.IsNull()) return s;
  if (auto r = jsonio::expectObject(v, "settings"); !r) return fail(r.error());
  if (auto r = readMembers(v, s); !r) return fail(r.error());
  return s;
}

Result<PageSave> readPageSave(const jsonio::Value& v) {
  auto s = readPageSettings(v);
  if (!s) return std::unexpected(s.error());
  PageSave out{std::move(*s), false};
  if (!v.IsNull()) {
    if (auto r = jsonio::readBool(v, "clear_api_token", out.clearApiToken); !r)
      return fail(r.error());
  }
  return out;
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
