#pragma once
// The service object: the one object the page talks to. It holds the shell's context, the
// settings store, the process tracker, the data folder and the catalog state, and answers the
// page's calls through the table of bound methods (bindMethods).

#include <chrono>
#include <condition_variable>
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

  // Launch bridge. A program path from the catalog (customPath) must be a full path, and runs
  // only when it is in approved_paths or equals the user's own exe_paths entry for the tool;
  // otherwise nothing is started and the error starts with kUnapprovedPathPrefix. An empty
  // customPath takes the user's exe_paths entry, which needs no approval.
  Result<LaunchInfo> launch(std::string_view deviceID, std::string_view name,
                            std::string_view appType, std::string_view host,
                            std::string_view username, std::string_view password,
                            std::string_view customPath);
  bool killProcess(int64_t pid);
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
    std::string app, device;
  };
  std::mutex toolsMu_;
  uint64_t exitListener_ = 0;  // this App's key with the tracker
  std::unordered_map<int64_t, StartedTool> tools_;
  std::unordered_map<int64_t, launcher::ProcessExit> earlyEnds_;
  int launchesInFlight_ = 0;  // early ends are kept only while a launch runs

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

// The bound methods, name -> handler. Each handler keeps `app` alive. Arguments arrive as a
// JSON array whose length must match the method's parameter count exactly; a JSON null for a
// parameter reads as its zero value ("" / 0 / the zero settings record). Results are written
// as the page receives them (records in field order, maps in sorted key order, lists never
// null at the top level; "null" for methods without a result).
shell::MethodTable bindMethods(const std::shared_ptr<App>& app);

// The shell's start-up and shut-down hooks for `app`.
shell::Hooks bindHooks(const std::shared_ptr<App>& app);

}  // namespace orvanlink::app
