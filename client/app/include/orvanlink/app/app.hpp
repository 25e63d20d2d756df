#pragma once
// The service object: the one object the page talks to. It composes its parts (catalog,
// session, launches, reachability, user lists) and answers the page's calls through the table
// of bound methods (bindMethods).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/models/models.hpp"
#include "orvanlink/settings/settings.hpp"
#include "orvanlink/shell/shell.hpp"
#include "orvanlink/sync/client.hpp"
#include "orvanlink/userlists/userlists.hpp"

namespace orvanlink::app {

inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kCacheFile = "cache.json";
// {"action":"start","app","device","pid"} after a launch, and {"action":"exit","app","device",
// "killed","pid","seconds","status"} when that tool has ended ("seconds": whole seconds since
// its start; "killed": KillProcess ended it).
inline constexpr std::string_view kProcessEvent = "app:process";
// app:process while the program is locked: only that something changed, no tool, device or
// identifier; the page asks for the open sessions again after Unlock.
inline constexpr std::string_view kProcessChanged = R"({"action":"changed"})";
// {"device_id","entry_id","state","checked_at"} when a reachability check has ended; not sent
// while the program is locked (the page asks again after Unlock).
inline constexpr std::string_view kReachEvent = "app:reach";
// How long a reachability result is reused, how many checks run at once (program-wide), and
// how many devices one CheckReachability call may name.
inline constexpr std::chrono::seconds kReachFresh{30};
inline constexpr std::size_t kReachParallel = 8;
inline constexpr std::size_t kReachMaxDevices = 200;
// How long one reachability check waits for its TCP connection.
inline constexpr std::chrono::milliseconds kReachLimit{1500};
// The start of Launch's error for a catalog program the user has not approved yet; the page
// recognises it and offers to approve the path. The path follows it.
inline constexpr std::string_view kUnapprovedPathPrefix = "Program dari katalog belum disetujui: ";
// The start of Launch's error for an approved catalog program whose file is no longer the one
// approved (its content or size changed): the page asks again, saying so. The path follows it.
inline constexpr std::string_view kChangedPathPrefix =
    "Program dari katalog berubah sejak disetujui: ";
// LaunchEntry's errors for identifiers that the installed catalog does not hold.
inline constexpr std::string_view kUnknownDeviceError = "perangkat tidak ada di katalog";
inline constexpr std::string_view kUnknownEntryError = "entri tidak ada di katalog";
// The start of the error for a catalog program path that is not a full path; the path follows.
inline constexpr std::string_view kRelativePathPrefix =
    "Path program dari katalog harus path lengkap: ";
// A temporary file of the data folder older than this at start was left by a copy of the
// program that ended mid-write (a write in progress is seconds old); start-up removes it.
inline constexpr std::chrono::hours kStaleTemporary{1};
// How long start-up waits before it maximises the window.
inline constexpr std::chrono::milliseconds kMaximiseDelay{150};
// How far `synced_at` in cache.json may fall behind the last sync when syncs bring nothing new
// (the file is not rewritten for those until this much time has passed).
inline constexpr std::chrono::seconds kCacheLag{60};
// How long a closing program waits for cache.json to be written (a sync answers before its
// catalog is on disk); a write still in progress then is given up and the file keeps the
// previous catalog.
inline constexpr std::chrono::milliseconds kCacheFlushWait{5000};
// The error of every catalog method while the program is locked.
inline constexpr std::string_view kLockedError = "Aplikasi terkunci";
// The error of a method that needs a signed-in user while nobody is signed in.
inline constexpr std::string_view kSignedOutError = "Belum login. Silakan login terlebih dahulu.";
// Where earlier versions kept a verifier of the signed-in user's password in the data folder;
// start-up removes it (the verifier now lives in memory only).
inline constexpr std::string_view kOldVerifierFile = "unlock.dat";
// How long awaitSettings waits for start-up's settings.
inline constexpr std::chrono::milliseconds kSettingsWait{1000};
// Wrong unlock passwords in a row that cost nothing; each one after that (from the last of them
// on) makes the next try wait, kFirstUnlockDelay doubling up to kMaxUnlockDelay.
inline constexpr int kFreeUnlockTries = 5;
inline constexpr std::chrono::seconds kFirstUnlockDelay{2};
inline constexpr std::chrono::seconds kMaxUnlockDelay{300};

// TestServer's result: {"categories", "devices", "ok"} for the page.
struct ServerTest {
  bool ok = false;
  int64_t devices = 0;
  int64_t categories = 0;
};

// Login's result: {"ok", "username"} for the page.
struct LoginInfo {
  bool ok = false;
  std::string username;
};

// Launch's result for the page: {"app", "cliCmd", "exePath", "injectMethod", "pid"}.
struct LaunchInfo {
  std::string app;
  std::string cliCmd;
  std::string exePath;
  std::string injectMethod;
  int64_t pid = 0;
  std::string note;  // what the user should know about this launch (Indonesian), or empty
};

// TestExePath's result: {"ok", "path"} and "size" when the path exists.
struct ExeCheck {
  bool ok = false;
  std::string path;
  std::optional<int64_t> size;
};

// A tool that Launch started and that still runs (GetProcesses). No command line, no password.
struct RunningTool {
  int64_t pid = 0;
  std::string app;      // as Launch reported it: display name or the custom program's name
  std::string appType;  // the tool's key ("rustdesk", "rdp", ...)
  std::string deviceId;
  std::string deviceName;
  std::string host;       // the remote ID or host as given to Launch (trimmed)
  std::string startedAt;  // RFC 3339 UTC
};

// Whether a host-based catalog entry answers (CheckReachability and app:reach): state is
// "up", "down", "checking" or "unknown"; checkedAt is RFC 3339 UTC, empty without a result.
struct Reachability {
  std::string deviceId;
  std::string entryId;
  std::string state;
  std::string checkedAt;
};

// Tries a TCP connection to host:port within `limit`; true when it was accepted. The default
// is a real connection; tests stand in hosts that never answer.
using ReachConnector =
    std::function<bool(const std::string& host, uint16_t port, std::chrono::milliseconds limit)>;

namespace detail {
class Published;
class CatalogStore;
class Session;
class Launches;
class ReachChecker;
class UserLists;
class Photos;
}  // namespace detail

// An immutable catalog snapshot; lists are replaced whole, never changed in place, so a
// snapshot handed out stays valid while a sync installs the next one.
struct Catalog {
  std::vector<models::ServerDevice> devices;
  std::optional<std::vector<models::SyncCategory>> cats;
  std::optional<std::vector<models::SyncLocation>> locs;
};

// App composes its parts, each an object with its own lock (docs/architecture.md):
// what start-up publishes (window, settings store, data folder, transport, clock), the catalog
// (sync, cache, revision), the session (sign-in, lock, verifier), the launches (launch, open
// sessions, exit events, approvals), the reachability checks and the user lists. The table of
// bound methods calls a part directly where one part answers, and App where several meet.
class App {
 public:
  // The launches part listens to the tracker's process ends: app:process also reports the end
  // of each tool that this App's Launch started.
  explicit App(std::shared_ptr<launcher::ProcessTracker> tracker);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks of the shell. startup runs once on a background thread of the shell.
  void startup(std::shared_ptr<shell::WindowControl> ctx);
  void shutdown(std::shared_ptr<shell::WindowControl> ctx);

  // Window operations; no-ops (IsMaximised false) before start-up has stored the context.
  void minimiseWindow();
  void toggleMaximise();
  void closeWindow();
  bool isMaximised();
  std::string version() const { return std::string(kVersion); }

  // The parts (private types of this module, for the bound-method table and the tests).
  detail::CatalogStore& catalog() { return *catalog_; }
  detail::Session& session() { return *session_; }
  detail::Launches& launches() { return *launches_; }
  detail::UserLists& userLists() { return *lists_; }

  // Catalog.
  // Asks the server for the catalog and installs what it brings, for the signed-in user only
  // (kSignedOutError otherwise). An answer that arrives after a sign-out, or after a sign-out
  // and another sign-in, belongs to a session that has ended: it is dropped (kSignedOutError),
  // nothing is installed and cache.json is not written.
  Result<models::Status> sync();
  models::Status status();
  std::vector<models::ServerDevice> getDevices();
  std::vector<models::SyncCategory> getCategories();
  std::vector<models::SyncLocation> getLocations();
  // Counts installs of a catalog (from a sync or the cache file), so the page can skip
  // fetching the lists when nothing new arrived. 0 before the first install.
  uint64_t catalogRevision() const;
  // The current catalog without copying its lists (the bound readers write JSON from it).
  std::shared_ptr<const Catalog> snapshot() const;
  // Installs a new catalog; `digest` is that of the body it came from, when it came from one.
  void applyPayload(models::SyncPayload payload,
                    std::optional<sync::BodyDigest> digest = std::nullopt);
  void loadCache();
  std::string cachePath() const;
  // Waits until every installed catalog is in cache.json (or its write failed), at most
  // `limit`; true when nothing is left to write. Shut-down does this; so do tests and hosts
  // that read the file right after a sync.
  bool flushCache(std::chrono::milliseconds limit = kCacheFlushWait);

  // Where the session meets the catalog and the events. The lock is only ever the user's
  // ("Kunci"): a start never locks, and a restart ends a lock. Lock and Unlock also silence and
  // restore app:reach. Logout signs out, ends the lock and drops the catalog from memory (the
  // cache file stays); a sign-in after that brings it back from the cache file, the next sync
  // from the server.
  Result<LoginInfo> login(std::string_view username, std::string_view password);
  void logout();
  void lock();
  bool isLocked() const;
  Result<void> unlock(std::string_view password);

  // Launches entry `entryId` of device `deviceId` of the installed catalog with the entry's
  // own tool, host, user, password and program path, by the rules of Launch. An id that is not
  // in the catalog starts nothing (kUnknownDeviceError, kUnknownEntryError).
  Result<LaunchInfo> launchEntry(std::string_view deviceId, std::string_view entryId);

  // The reachability of every Remote Desktop, VNC and SSH entry of the named devices in the
  // installed catalog (at most kReachMaxDevices ids), answered at once: a result younger than
  // kReachFresh, else "checking" while a TCP check (limited by kReachLimit) runs in the
  // background and ends with an app:reach event. A target the launcher would refuse, or one
  // without a readable host and port, is "unknown" and never contacted.
  Result<std::vector<Reachability>> checkReachability(const std::vector<std::string>& deviceIds);

  // The signed-in user's favourites and recent launches against the installed catalog.
  Result<userlists::Lists> getUserLists();
  Result<userlists::Lists> setFavourite(std::string_view deviceId, bool on);
  Result<userlists::Lists> noteLaunch(std::string_view deviceId, std::string_view entryId);

  // Settings.
  // The stored record, token included (the bound method leaves the token out).
  settings::Settings getSettings();
  // settings::applySave's change: an empty token keeps the stored one, `clearToken` or another
  // server origin clears it.
  Result<void> saveSettings(const settings::Settings& given, bool clearToken = false);
  // Photo `ref.index` of device `ref.deviceId` of the installed catalog, fetched by the program
  // from the address the catalog gives (photos.hpp: http or https, relative ones on the
  // configured server, never with the token); refused while locked or signed out. The shell's
  // PhotoSource: the page asks for photos at its own origin.
  Result<shell::Photo> photo(const shell::PhotoRef& ref);
  // Waits until start-up has loaded the settings, at most kSettingsWait. The shell calls it
  // before serving the page, which may be asked for while start-up still runs, so the page's
  // first calls already see who is signed in.
  void awaitSettings();

  // What start-up installed (null / empty before, or when it could not).
  std::shared_ptr<shell::WindowControl> window() const;
  std::shared_ptr<settings::SettingsStore> store() const;
  std::string dataDir() const;

  // The transport every server client of this App uses; null (the default) means the
  // platform's own. For hosts and measurements that must shape the exchange.
  void setTransport(std::shared_ptr<sync::Transport> transport);
  // The wall clock behind the last-sync time and the cache's `synced_at` (tests move it); set
  // it before the App is used from other threads.
  void setClock(std::function<std::chrono::system_clock::time_point()> clock);
  // What reachability checks connect with (null: real TCP connections); set it before the App
  // is used from other threads.
  void setReachConnector(ReachConnector connector);

 private:
  // Declared first: every other part reads it, so it goes last.
  const std::unique_ptr<detail::Published> pub_;
  const std::unique_ptr<detail::CatalogStore> catalog_;
  const std::unique_ptr<detail::Session> session_;
  const std::unique_ptr<detail::Launches> launches_;
  // Its threads hold the checker, never the App.
  const std::shared_ptr<detail::ReachChecker> reach_;
  const std::unique_ptr<detail::UserLists> lists_;
  const std::unique_ptr<detail::Photos> photos_;
};

// The bound methods, name -> method. Each handler keeps `app` alive. Arguments arrive as a
// JSON array whose length must match the method's parameter count exactly; a JSON null for a
// parameter reads as its zero value ("" / 0 / the zero settings record). Results are written
// as the page receives them (records in field order, maps in sorted key order, lists never
// null at the top level; "null" for methods without a result).
shell::MethodTable bindMethods(const std::shared_ptr<App>& app);

// The shell's start-up and shut-down hooks for `app`.
shell::Hooks bindHooks(const std::shared_ptr<App>& app);

// The window's page hooks: photos through App::photo, and the wait for start-up's settings
// before a page file is served.
void bindPage(const std::shared_ptr<App>& app, shell::WindowOptions& window);

}  // namespace orvanlink::app
