#pragma once
// The service object: the one object the page talks to. It holds the shell's context, the
// settings store, the process tracker, the data folder and the catalog state, and answers the
// page's calls through the table of bound methods (bindMethods).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/models/models.hpp"
#include "orvanlink/settings/settings.hpp"
#include "orvanlink/shell/shell.hpp"
#include "orvanlink/sync/cancel_token.hpp"
#include "orvanlink/sync/client.hpp"
#include "orvanlink/userlists/userlists.hpp"

namespace orvanlink::app {

inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kCacheFile = "cache.json";
// {"action":"start","app","device","pid"} after a launch, and {"action":"exit","app","device",
// "killed","pid","seconds","status"} when that tool has ended ("seconds": whole seconds since
// its start; "killed": KillProcess ended it).
inline constexpr std::string_view kProcessEvent = "app:process";
// {"device_id","entry_id","state","checked_at"} when a reachability check has ended.
inline constexpr std::string_view kReachEvent = "app:reach";
// How long a reachability result is reused, how many checks run at once (program-wide), and
// how many devices one CheckReachability call may name.
inline constexpr std::chrono::seconds kReachFresh{30};
inline constexpr std::size_t kReachParallel = 8;
inline constexpr std::size_t kReachMaxDevices = 200;
// The start of Launch's error for a catalog program the user has not approved yet; the page
// recognises it and offers to approve the path. The path follows it.
inline constexpr std::string_view kUnapprovedPathPrefix = "Program dari katalog belum disetujui: ";
// The start of the error for a catalog program path that is not a full path; the path follows.
inline constexpr std::string_view kRelativePathPrefix =
    "Path program dari katalog harus path lengkap: ";
// How long start-up waits before it maximises the window.
inline constexpr std::chrono::milliseconds kMaximiseDelay{150};
// How far `synced_at` in cache.json may fall behind the last sync when syncs bring nothing new
// (the file is not rewritten for those until this much time has passed).
inline constexpr std::chrono::seconds kCacheLag{60};
// The error of every catalog method while the program is locked.
inline constexpr std::string_view kLockedError = "Aplikasi terkunci";
// The error of a method that needs a signed-in user while nobody is signed in.
inline constexpr std::string_view kSignedOutError = "Belum login. Silakan login terlebih dahulu.";
// The file in the data folder that holds the signed-in user's password verifier (protected).
inline constexpr std::string_view kVerifierFile = "unlock.dat";
// Wrong unlock passwords in a row that cost nothing; each one after that (from the last of them
// on) makes the next try wait, kFirstUnlockDelay doubling up to kMaxUnlockDelay.
inline constexpr int kFreeUnlockTries = 5;
inline constexpr std::chrono::seconds kFirstUnlockDelay{2};
inline constexpr std::chrono::seconds kMaxUnlockDelay{300};
// How long pageServerUrl waits for start-up's settings.
inline constexpr std::chrono::milliseconds kSettingsWait{1000};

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
class ReachChecker;
}

// An immutable catalog snapshot; lists are replaced whole, never changed in place, so a
// snapshot handed out stays valid while a sync installs the next one.
struct Catalog {
  std::vector<models::ServerDevice> devices;
  std::optional<std::vector<models::SyncCategory>> cats;
  std::optional<std::vector<models::SyncLocation>> locs;
};

class App {
 public:
  // Listens to the tracker's process ends: app:process also reports the end of each tool that
  // this App's Launch started.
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

  // Catalog.
  Result<models::Status> sync();
  Result<std::vector<models::ServerDevice>> search(std::string_view query);
  models::Status status();
  std::vector<models::ServerDevice> getDevices();
  std::vector<models::SyncCategory> getCategories();
  std::vector<models::SyncLocation> getLocations();
  // RFC 3339 local time with offset (seconds), or "" before the first successful sync.
  std::string lastSyncAt();
  // Counts installs of a catalog (from a sync or the cache file), so the page can skip
  // fetching the lists when nothing new arrived. 0 before the first install.
  uint64_t catalogRevision() const;

  // Server test and sign-in.
  Result<ServerTest> testServer();
  Result<LoginInfo> login(std::string_view username, std::string_view password);
  void logout();
  bool isLoggedIn();
  std::string currentUser();

  // The lock: while it holds, the catalog methods refuse with kLockedError (the guard is in the
  // method table). Lock always succeeds; Logout ends the lock too. Unlock checks the signed-in
  // user's password with the server (the sign-in's verify request); only when no verdict can
  // be had from it (no server setup, no connection, an answer other than 2xx/401/403), against
  // the verifier stored at the last successful sign-in. Unlocking an unlocked App succeeds
  // without a check.
  void lock();
  bool isLocked() const;
  Result<void> unlock(std::string_view password);
  // Full path of the verifier file ("" without a data folder).
  std::string verifierPath() const;

  // Launch bridge. A program path from the catalog (customPath) must be a full path, and runs
  // only when it is in approved_paths or equals the user's own exe_paths entry for the tool;
  // otherwise nothing is started and the error starts with kUnapprovedPathPrefix. An empty
  // customPath takes the user's exe_paths entry, which needs no approval.
  Result<LaunchInfo> launch(std::string_view deviceID, std::string_view name,
                            std::string_view appType, std::string_view host,
                            std::string_view username, std::string_view password,
                            std::string_view customPath);
  bool killProcess(int64_t pid);
  // The tools Launch started that still run, oldest first.
  std::vector<RunningTool> getProcesses();
  // The reachability of every Remote Desktop, VNC and SSH entry of the named devices in the
  // installed catalog (at most kReachMaxDevices ids), answered at once: a result younger than
  // kReachFresh, else "checking" while a TCP check (limited by ping_timeout_ms) runs in the
  // background and ends with an app:reach event. A target the launcher would refuse, or one
  // without a readable host and port, is "unknown" and never contacted.
  Result<std::vector<Reachability>> checkReachability(const std::vector<std::string>& deviceIds);
  Result<ExeCheck> testExePath(std::string_view path);
  // Approve or withdraw a catalog program path (trimmed; approving takes only a full path).
  // Both return the approved paths after the change.
  Result<std::vector<std::string>> approvePath(std::string_view path);
  Result<std::vector<std::string>> revokePath(std::string_view path);

  // The signed-in user's favourites and recent launches, kept in a file of that user's own in
  // the data folder (userlists.cpp). Each answer leaves out the launches whose device or entry
  // is not in the installed catalog (the file keeps them). Nobody signed in: empty lists from
  // getUserLists, an error from the two changes. A change that cannot be written is an error
  // and changes nothing.
  Result<userlists::Lists> getUserLists();
  Result<userlists::Lists> setFavourite(std::string_view deviceId, bool on);
  // Records a launch of an entry of the installed catalog (an error for any other).
  Result<userlists::Lists> noteLaunch(std::string_view deviceId, std::string_view entryId);
  // The lists file of `user` ("" without a data folder).
  std::string userListsPath(std::string_view user) const;

  // Settings.
  settings::Settings getSettings();
  Result<void> saveSettings(const settings::Settings& given);
  // The server URL the shell builds the page's policy from. The page may be asked for while
  // start-up is still loading the settings: this waits for that (at most kSettingsWait), so the
  // first page load already allows the configured server's photos.
  std::string pageServerUrl();

  // What start-up installed (null / empty before, or when it could not).
  std::shared_ptr<shell::WindowControl> window() const;
  std::shared_ptr<settings::SettingsStore> store() const;
  std::string dataDir() const;
  // The current catalog without copying its lists (the bound readers write JSON from it).
  std::shared_ptr<const Catalog> snapshot() const;

  // The transport every server client of this App uses; null (the default) means the
  // platform's own. For hosts and measurements that must shape the exchange.
  void setTransport(std::shared_ptr<sync::Transport> transport);
  // The wall clock behind the last-sync time and the cache's `synced_at` (tests move it); set
  // it before the App is used from other threads.
  void setClock(std::function<std::chrono::system_clock::time_point()> clock);
  // What reachability checks connect with (null: real TCP connections); set it before the App
  // is used from other threads.
  void setReachConnector(ReachConnector connector);

  // Internal operations, public for the host and tests.
  Result<sync::Client> client() const;
  // Installs a new catalog; `digest` is that of the body it came from, when it came from one.
  void applyPayload(models::SyncPayload payload,
                    std::optional<sync::BodyDigest> digest = std::nullopt);
  void setErr(const Error& err);
  void loadCache();
  std::string cachePath() const;

 private:
  models::Status statusLocked() const;  // caller holds mu_
  // The tracker's exit listener (a waiter thread).
  void toolEnded(const launcher::ProcessExit& ended);
  // The app:process event for a tool's end; the caller holds toolsMu_.
  void emitEnd(const launcher::ProcessExit& ended, const std::string& app,
               const std::string& device);
  // Writes cache.json for this catalog and notes how that went; the caller holds cacheMu_
  // (not mu_).
  void saveCache(const Catalog& cat, std::optional<std::chrono::system_clock::time_point> at);
  // A sync whose body is the installed catalog's: the status and the last-sync time change,
  // the catalog stays; the cache file is rewritten only when it lags or its last write failed.
  void confirmCatalog();
  std::chrono::system_clock::time_point now() const;
  // Stores a verifier of `password` for `user` (replacing the file), or removes the file when
  // one cannot be made, so an older password never stays valid. Hashes before taking any lock.
  void storeVerifier(const std::string& user, std::string_view password);
  void dropVerifier();
  // The stored verifier's answer for `user`: an error when there is none (or not for `user`).
  Result<bool> checkVerifier(const std::string& user, std::string_view password) const;
  // Makes lists_ hold `user`'s lists from `path`; the caller holds listsMu_.
  Result<void> loadUserListsLocked(const std::string& user, const std::string& path);
  // Replaces `user`'s file and lists_ with `next`; the caller holds listsMu_.
  Result<void> storeUserListsLocked(const std::string& user, const std::string& path,
                                    userlists::Lists next);

  // Published by start-up; read without the catalog lock.
  mutable std::mutex pubMu_;
  std::shared_ptr<shell::WindowControl> ctx_;
  std::shared_ptr<settings::SettingsStore> cfg_;
  std::string dataDir_;
  std::shared_ptr<sync::Transport> transport_;
  // Set once start-up has tried to load the settings, with or without a store.
  std::condition_variable settingsTriedCv_;
  bool settingsTried_ = false;

  const std::shared_ptr<launcher::ProcessTracker> launch_;
  // Request context of every server call; never cancelled (tools and requests outlive nothing).
  const sync::CancelTokenPtr reqCtx_ = sync::CancelToken::create();

  // Tools started through Launch that have not ended, and ends that arrived before their
  // Launch had filed the tool (a tool may end before launch() returns). Taken on its own or
  // before pubMu_; emitting under it keeps each tool's start event before its end event.
  struct StartedTool {
    RunningTool shown;   // what GetProcesses lists (and the end event names)
    uint64_t order = 0;  // start order: GetProcesses lists the oldest first
  };
  std::mutex toolsMu_;
  uint64_t exitListener_ = 0;  // this App's key with the tracker
  std::unordered_map<int64_t, StartedTool> tools_;
  std::unordered_map<int64_t, launcher::ProcessExit> earlyEnds_;
  int launchesInFlight_ = 0;  // early ends are kept only while a launch runs
  uint64_t launchCount_ = 0;

  // Reachability checks: their threads hold the checker, never the App.
  const std::shared_ptr<detail::ReachChecker> reach_;

  // The catalog lock and what it guards.
  mutable std::mutex mu_;
  std::shared_ptr<const Catalog> catalog_;
  uint64_t revision_ = 0;  // raised with every new catalog_
  std::optional<std::chrono::system_clock::time_point> lastSync_;
  std::string lastErr_;
  bool connected_ = false;
  // The digest of the body catalog_ came from; none after the cache file or a direct install.
  std::optional<sync::BodyDigest> bodyDigest_;

  std::function<std::chrono::system_clock::time_point()> clock_;  // empty: the system clock

  // The lock state; lockMu_ is held only briefly (the guard of every catalog call takes it).
  mutable std::mutex lockMu_;
  bool locked_ = false;
  int wrongTries_ = 0;  // wrong unlock passwords in a row
  std::optional<std::chrono::system_clock::time_point> retryAt_;
  // One unlock check at a time, so tries sent at once cannot outrun the count of wrong ones.
  std::mutex unlockMu_;
  // Writes and removals of the verifier file (after hashing, never around it).
  mutable std::mutex verifierMu_;

  // The cache file and its password table. Taken before mu_ when both are needed, and held
  // while a catalog is installed and written, so the file follows the order of installs while
  // the readers of the catalog never wait for the disk.
  std::mutex cacheMu_;
  // Protected text of each password at the last cache write or read, keyed by device id,
  // entry id and plain text, so an unchanged password is not protected again on every sync.
  std::unordered_map<std::string, std::string> sealed_;
  // The `synced_at` of the last cache write that succeeded, and whether the file holds the
  // installed catalog (false after a failed or skipped write, which the next sync retries).
  std::optional<std::chrono::system_clock::time_point> cacheSyncedAt_;
  bool cacheCurrent_ = false;

  // The lists of the user whose file was read last. Taken on its own (nothing else is locked
  // under it), held across a read-change-write so the file follows the order of changes.
  std::mutex listsMu_;
  std::string listsUser_;  // whose lists lists_ holds; empty: none read yet
  userlists::Lists lists_;
  // Set when that user's file was damaged and could not be moved aside: it is never written
  // over, so every change fails with this.
  std::optional<Error> listsStuck_;
};

// The bound methods, name -> method. Each handler keeps `app` alive. Arguments arrive as a
// JSON array whose length must match the method's parameter count exactly; a JSON null for a
// parameter reads as its zero value ("" / 0 / the zero settings record). Results are written
// as the page receives them (records in field order, maps in sorted key order, lists never
// null at the top level; "null" for methods without a result).
shell::MethodTable bindMethods(const std::shared_ptr<App>& app);

// The shell's start-up and shut-down hooks for `app`.
shell::Hooks bindHooks(const std::shared_ptr<App>& app);

}  // namespace orvanlink::app
