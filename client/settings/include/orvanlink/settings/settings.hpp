#pragma once
// The settings store: one Settings record in memory, mirrored in settings.json in the data
// folder. Every reader takes a copy with Get; every change goes through Update, which applies a
// change function, normalises the record and rewrites the file at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/jsonio/jsonio.hpp"

namespace orvanlink::settings {

inline constexpr std::string_view kDefaultServerUrl = "http://127.0.0.1:8012";
inline constexpr int64_t kDefaultAutoLockMin = 5;
inline constexpr int64_t kDefaultPipeDelayMs = 350;
inline constexpr int64_t kDefaultPingTimeoutMs = 1500;
inline constexpr std::string_view kFileName = "settings.json";
// The largest settings.json read or written: far beyond what the settings grow to (a path
// per tool, the approved paths), and a bound on what a replaced file can make us read.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;

// One program path from the catalog that this user allowed to run on this machine: for one tool
// kind, and for the file as it was when approved (a changed file must be approved again).
struct Approval {
  std::string path;  // trimmed, exactly as approved
  std::string tool;  // the tool kind's key ("custom", "anydesk", ...)
  int64_t size = 0;
  // The file's SHA-256 in lower-case hex. Empty for a path stored on its own by an earlier
  // version (a plain string in the file): shown, kept, but never enough to run the program.
  std::string sha256;

  bool renewalNeeded() const { return sha256.empty(); }
  bool operator==(const Approval&) const = default;
};

// The settings record. Fields in file order. A value-initialised record holds the zero values
// (what the page's object gives for members it leaves out); defaults() holds the defaults.
struct Settings {
  std::string serverUrl;
  std::string apiToken;  // always the plain token in memory
  // Absent (nullopt) vs present; present after Load and after every Update.
  std::optional<std::map<std::string, std::string>> exePaths;
  int64_t autoLockMin = 0;
  int64_t pipeDelayMs = 0;
  int64_t pingTimeoutMs = 0;
  bool remoteCrud = false;
  std::string loggedInUser;
  // Program paths from the catalog that this user allowed to run on this machine. Files written
  // before the list existed load with it empty.
  std::vector<Approval> approvedPaths;

  bool operator==(const Settings&) const = default;
};

// The defaults, with a fresh empty exe_paths map.
Settings defaults();

class SettingsStore;

struct LoadResult {
  std::shared_ptr<SettingsStore> store;  // may be null
  std::optional<Error> error;            // may be set beside a store (failed first write)
};

// Creates the data folder (0700) if needed and loads settings.json from it; writes the defaults
// when the file does not exist. A file that cannot be read or decoded gives no store and is left
// untouched. A store is also returned when only the first write failed, together with its error.
LoadResult load(const std::string& dataDir);

class SettingsStore {
 public:
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the record with its own exe_paths map.
  Settings get() const;

  // Applies `change` to the stored record under the exclusive lock, normalises it and rewrites
  // the file. The change stays in memory even when the write fails. `change` must not call Get
  // or Update of the same store.
  Result<void> update(const std::function<void(Settings&)>& change);

  // Full path of settings.json.
  const std::string& path() const { return path_; }

  // Returns `s` with exe_paths present, a blank server_url replaced by the default, and the
  // three timer values of 0 or below replaced by their defaults. Touches no store.
  static Settings normalize(Settings s);

 private:
  explicit SettingsStore(std::string path);
  // Writes data_ through a temporary file and a rename. Caller holds the exclusive lock, or the
  // store is not shared yet.
  Result<void> persist() const;

  friend LoadResult load(const std::string& dataDir);

  mutable std::shared_mutex mu_;
  std::string path_;
  Settings data_;
};

// The change that SaveSettings applies to the stored record: a non-blank server_url is stored
// trimmed and without trailing slashes; a non-blank token is stored trimmed, a blank one keeps
// the stored token (the page never holds it, so it cannot send it back); `clearToken` clears a
// stored token that no new one replaces. A server address of another origin (scheme, host,
// port) clears it too unless `given` brings a new one: a token goes only to the server it was
// given for. Given exe_paths entries are merged in with trimmed values. Other members of
// `given` are ignored, approved_paths included.
void applySave(Settings& stored, const Settings& given, bool clearToken = false);

// Whether two server addresses name the same origin (urlOrigin: scheme and host without regard
// to case, the scheme's default port written or not; path and query do not count). Texts
// without an origin (not http(s), user information, anything a parser could read as another
// host) are the same only when equal.
bool sameOrigin(std::string_view a, std::string_view b);

// Whether `url` is an http (not https) address of another machine: the token and the catalog's
// passwords then cross the network unencrypted. Loopback addresses and "localhost" stay on this
// machine; a text that is not an http(s) address sends nothing, and an http one without a clear
// origin counts as another machine.
bool sendsInTheClear(std::string_view url);

// The changes behind ApprovePath and RevokePath. approvePath stores `a` (its path trimmed) in
// place of any approval of the same path for the same tool, or one stored by an earlier version
// for that path; revokePath takes every approval of the trimmed path out. Approvals change only
// through these, never through applySave, so saving the connection dialog (which does not send
// the list) keeps them.
void approvePath(Settings& stored, Approval a);
void revokePath(Settings& stored, std::string_view path);

// The approval of `path` (compared byte for byte) for `tool` that can let it run, if any: one
// stored by an earlier version without the file's digest never can.
const Approval* findApproval(const Settings& s, std::string_view path, std::string_view tool);

// The page's JSON form: the file's members with `api_token` always "" (the token is
// write-only: the page learns only whether one is set, from `api_token_set`, which follows
// it), exe_paths always an object, each approval an object (`renew`: stored by an earlier
// version, to be approved again before it runs), and `server_plain_http`: whether the server
// address sends the token and the catalog's passwords unencrypted to another machine.
void writeJson(jsonio::Writer& w, const Settings& s);

// The approvals as the page sees them (each an object; see writeJson).
void writeApprovalList(jsonio::Writer& w, const std::vector<Approval>& list);

// Reads the page's object into a record whose missing or null members are zero values.
// A member of the wrong type fails the read; a JSON null gives the zero record.
Result<Settings> readPageSettings(const jsonio::Value& v);

// What SaveSettings receives: the page's record, and whether it asks to clear the stored token
// (its `clear_api_token` member, a boolean; missing or null is false).
struct PageSave {
  Settings given;
  bool clearApiToken = false;
};
Result<PageSave> readPageSave(const jsonio::Value& v);

// The file's exact bytes for `s` (token protected, two-space indentation, no final newline).
Result<std::string> encodeFile(const Settings& s);

// The data folder: $APPDATA/OrvanLink when APPDATA is set and not empty, else
// <home>/.config/orvanlink (home: HOME or the password database; USERPROFILE on Windows).
Result<std::string> dataDir();

}  // namespace orvanlink::settings
