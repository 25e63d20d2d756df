// The table of bound methods: each method declared once with its parameter types and its rules
// (bound_method.hpp), reading the argument array into its parameters, calling App and writing
// the result the way the page receives it.

#include <functional>
#include <utility>

#include "bound_method.hpp"
#include "catalog_delta.hpp"
#include "catalog_store.hpp"
#include "launches.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/common/wipe.hpp"
#include "reach.hpp"
#include "session.hpp"

namespace orvanlink::app {

namespace {

using Writer = jsonio::Writer;

std::string none() {
  return "null";
}

std::string text(std::string_view s) {
  Writer w;
  w.string(s);
  return w.take();
}

std::string boolean(bool b) {
  return b ? "true" : "false";
}

template <class T>
void writeAll(Writer& w, const std::vector<T>& items) {
  w.beginArray();
  for (const T& item : items) models::write(w, item);
  w.endArray();
}

// An optional list as an array, [] when absent.
template <class T>
void writeAll(Writer& w, const std::optional<std::vector<T>>& items) {
  if (items) {
    writeAll(w, *items);
  } else {
    w.beginArray();
    w.endArray();
  }
}

template <class T>
std::string list(const std::vector<T>& items) {
  Writer w;
  writeAll(w, items);
  return w.take();
}

// The page's form of a device: no password, each entry's tool kind.
void shown(Writer& w, const models::ServerDevice& d) {
  models::writeForPage(w, d, launcher::toolKindKey);
}

std::string shownDevices(const std::vector<models::ServerDevice>& devices) {
  Writer w;
  w.beginArray();
  for (const auto& d : devices) shown(w, d);
  w.endArray();
  return w.take();
}

// Writes an optional list as an array, [] when absent.
template <class T>
std::string list(const std::optional<std::vector<T>>& items) {
  if (!items) return "[]";
  return list(*items);
}

// What the page needs to bring the catalog of its revision up to the installed one: the changed
// devices in the page's form when the revision is known and a delta can carry the change, else
// the whole list; the categories and locations always (a few dozen records, which any change of
// a device can alter).
std::string catalogChanges(const detail::CatalogChanges& c, std::string_view run) {
  const Catalog& now = *c.to;
  std::optional<detail::CatalogDelta> delta;
  if (c.from) delta = detail::diffCatalogs(*c.from, now);
  Writer w;
  w.beginObject();
  w.field("run", run);
  w.field("revision", static_cast<int64_t>(c.revision));
  w.field("whole", !delta);
  if (delta) {
    w.key("added");
    w.beginArray();
    for (const auto& [at, d] : delta->added) {
      w.beginObject();
      w.field("at", static_cast<int64_t>(at));
      w.key("device");
      shown(w, *d);
      w.endObject();
    }
    w.endArray();
    w.key("changed");
    w.beginArray();
    for (const auto* d : delta->changed) shown(w, *d);
    w.endArray();
    w.key("removed");
    w.beginArray();
    for (std::string_view id : delta->removed) w.string(id);
    w.endArray();
  } else {
    w.key("devices");
    w.beginArray();
    for (const auto& d : now.devices) shown(w, d);
    w.endArray();
  }
  w.key("categories");
  writeAll(w, now.cats);
  w.key("locations");
  writeAll(w, now.locs);
  w.endObject();
  return w.take();
}

std::string lists(const userlists::Lists& l) {
  Writer w;
  userlists::writeJson(w, l);
  return w.take();
}

std::string record(const models::Status& s) {
  return models::toJson(s);
}

std::string launchInfo(const LaunchInfo& r) {
  Writer w;
  w.beginObject();
  w.field("app", r.app);
  w.field("cliCmd", r.cliCmd);
  w.field("exePath", r.exePath);
  w.field("injectMethod", r.injectMethod);
  w.field("pid", r.pid);
  if (!r.note.empty()) w.field("note", r.note);
  w.endObject();
  return w.take();
}

// The rules each method is declared with.
constexpr detail::Rules kAnyTime{};
// The window operations: they only post to the UI thread or read a flag.
constexpr detail::Rules kWindowOp{.atOnce = true};
// The settings and the approvals of catalog program paths.
constexpr detail::Rules kUnlockedOnly{.refusedWhileLocked = true};
// Catalog data and the actions on it: for the signed-in user only, and not while locked.
constexpr detail::Rules kCatalog{.refusedWhileLocked = true, .refusedSignedOut = true};
// Bringing the catalog from the server: for the signed-in user only (a sync brings the
// catalog's passwords into memory and into the cache file).
constexpr detail::Rules kSignedIn{.refusedSignedOut = true};

// The table being declared: each `on` is one bound method, its parameter types `Ts...` (none
// for most methods), its rules and its body.
class Declarations {
 public:
  explicit Declarations(detail::Gate gate) : gate_(std::move(gate)) {}

  template <class... Ts, class Fn>
  void on(const char* name, detail::Rules rules, Fn fn) {
    table_.emplace(name, detail::boundMethod<Ts...>(name, rules, gate_, std::move(fn)));
  }

  shell::MethodTable take() { return std::move(table_); }

 private:
  detail::Gate gate_;
  shell::MethodTable table_;
};

}  // namespace

shell::MethodTable bindMethods(const std::shared_ptr<App>& app) {
  Declarations d(detail::Gate{
      .locked = [app] { return app->session().isLocked(); },
      .signedIn = [app] { return app->session().isLoggedIn(); },
  });
  using R = Result<std::string>;

  d.on("Version", kAnyTime, [app]() -> R { return text(app->version()); });
  d.on("MinimiseWindow", kWindowOp, [app]() -> R {
    app->minimiseWindow();
    return none();
  });
  d.on("ToggleMaximise", kWindowOp, [app]() -> R {
    app->toggleMaximise();
    return none();
  });
  d.on("CloseWindow", kWindowOp, [app]() -> R {
    app->closeWindow();
    return none();
  });
  d.on("IsMaximised", kWindowOp, [app]() -> R { return boolean(app->isMaximised()); });

  d.on("Sync", kSignedIn, [app]() -> R {
    auto s = app->sync();
    if (!s) return std::unexpected(s.error());
    return record(*s);
  });
  d.on<std::string>("Search", kCatalog, [app](std::string q) -> R {
    auto found = app->catalog().search(q);
    if (!found) return std::unexpected(found.error());
    return shownDevices(*found);
  });
  d.on("Status", kAnyTime, [app]() -> R { return record(app->catalog().status()); });
  // The readers write straight from the current snapshot: no copy of the lists.
  d.on("GetDevices", kCatalog,
       [app]() -> R { return shownDevices(app->catalog().snapshot()->devices); });
  d.on("GetCategories", kCatalog, [app]() -> R { return list(app->catalog().snapshot()->cats); });
  d.on("GetLocations", kCatalog, [app]() -> R { return list(app->catalog().snapshot()->locs); });
  d.on("LastSyncAt", kAnyTime, [app]() -> R { return text(app->catalog().lastSyncAt()); });
  d.on("GetCatalogRevision", kAnyTime,
       [app]() -> R { return std::to_string(app->catalog().revision()); });
  // GetCatalogChanges(revision, run): the revision the page holds and the run of the program
  // that gave it ("" when it came from GetCatalogRevision); -1 asks for the whole catalog.
  d.on<int64_t, std::string>(
      "GetCatalogChanges", kCatalog, [app](int64_t since, std::string run) -> R {
        const auto& store = app->catalog();
        // A negative revision is none the store ever reaches.
        return catalogChanges(store.changesSince(static_cast<uint64_t>(since), run), store.runId());
      });

  d.on("TestServer", kAnyTime, [app]() -> R {
    auto r = app->session().testServer();
    if (!r) return std::unexpected(r.error());
    Writer w;
    w.beginObject();
    w.field("categories", r->categories);
    w.field("devices", r->devices);
    w.field("ok", r->ok);
    w.endObject();
    return w.take();
  });
  d.on<std::string, std::string>("Login", kAnyTime, [app](std::string user, std::string pass) -> R {
    auto r = app->login(user, pass);
    wipe(pass);
    if (!r) return std::unexpected(r.error());
    Writer w;
    w.beginObject();
    w.field("ok", r->ok);
    w.field("username", r->username);
    w.endObject();
    return w.take();
  });
  d.on("Logout", kAnyTime, [app]() -> R {
    app->logout();
    return none();
  });
  d.on("IsLoggedIn", kAnyTime, [app]() -> R { return boolean(app->session().isLoggedIn()); });
  d.on("CurrentUser", kAnyTime, [app]() -> R { return text(app->session().currentUser()); });

  d.on("Lock", kAnyTime, [app]() -> R {
    app->lock();
    return none();
  });
  d.on("IsLocked", kAnyTime, [app]() -> R { return boolean(app->session().isLocked()); });
  d.on<std::string>("Unlock", kAnyTime, [app](std::string pass) -> R {
    auto r = app->unlock(pass);
    wipe(pass);
    if (!r) return std::unexpected(r.error());
    return boolean(true);
  });

  using S = std::string;
  d.on<S, S, S, S, S, S, S>(
      "Launch", kCatalog, [app](S id, S name, S type, S host, S user, S pass, S path) -> R {
        auto r = app->launches().launch(id, name, type, host, user, pass, path);
        wipe(pass);
        if (!r) return std::unexpected(r.error());
        return launchInfo(*r);
      });
  d.on<S, S>("LaunchEntry", kCatalog, [app](S device, S entry) -> R {
    auto r = app->launchEntry(device, entry);
    if (!r) return std::unexpected(r.error());
    return launchInfo(*r);
  });
  // No catalog data in it: answered while locked and signed out too.
  d.on("GetToolKinds", kAnyTime, [app]() -> R {
    Writer w;
    w.beginArray();
    for (const launcher::ToolKindView& k : app->launches().toolKinds()) {
      w.beginObject();
      w.field("key", k.key);
      w.field("label", k.displayName);
      w.field("display_name", k.displayName);
      w.field("icon", k.icon);
      w.field("colour", k.colour);
      w.field("takes_host", k.takesHost);
      w.field("available", k.available);
      w.field("reason", k.reason);
      w.endObject();
    }
    w.endArray();
    return w.take();
  });
  d.on<int64_t>("KillProcess", kCatalog,
                [app](int64_t pid) -> R { return boolean(app->launches().killProcess(pid)); });
  d.on("GetProcesses", kCatalog, [app]() -> R {
    Writer w;
    w.beginArray();
    for (const RunningTool& p : app->launches().getProcesses()) {
      w.beginObject();
      w.field("pid", p.pid);
      w.field("app", p.app);
      w.field("app_type", p.appType);
      w.field("device_id", p.deviceId);
      w.field("device_name", p.deviceName);
      w.field("host", p.host);
      w.field("started_at", p.startedAt);
      w.endObject();
    }
    w.endArray();
    return w.take();
  });
  d.on<std::vector<std::string>>("CheckReachability", kCatalog,
                                 [app](std::vector<std::string> deviceIds) -> R {
                                   auto r = app->checkReachability(deviceIds);
                                   if (!r) return std::unexpected(r.error());
                                   Writer w;
                                   w.beginArray();
                                   for (const Reachability& one : *r) detail::writeReach(w, one);
                                   w.endArray();
                                   return w.take();
                                 });
  d.on<std::string>("TestExePath", kAnyTime, [app](std::string path) -> R {
    auto r = app->launches().testExePath(path);
    if (!r) return std::unexpected(r.error());
    Writer w;
    w.beginObject();
    w.field("ok", r->ok);
    w.field("path", r->path);
    if (r->size) w.field("size", *r->size);
    w.endObject();
    return w.take();
  });

  // Approvals of catalog program paths have their own methods, so that SaveSettings (which the
  // connection dialog calls with only the address, the token and exe_paths) never touches them.
  // ApprovePath(path, app_type): the page passes the launched entry's tool type, which the
  // approval is bound to.
  d.on<std::string, std::string>("ApprovePath", kUnlockedOnly,
                                 [app](std::string path, std::string appType) -> R {
                                   auto r = app->launches().approvePath(path, appType);
                                   if (!r) return std::unexpected(r.error());
                                   Writer w;
                                   settings::writeApprovalList(w, *r);
                                   return w.take();
                                 });
  d.on<std::string>("RevokePath", kUnlockedOnly, [app](std::string path) -> R {
    auto r = app->launches().revokePath(path);
    if (!r) return std::unexpected(r.error());
    Writer w;
    settings::writeApprovalList(w, *r);
    return w.take();
  });
  // Favourites and recent launches of the signed-in user, each answered with both lists.
  d.on("GetUserLists", kCatalog, [app]() -> R {
    auto r = app->getUserLists();
    if (!r) return std::unexpected(r.error());
    return lists(*r);
  });
  d.on<std::string, bool>("SetFavourite", kCatalog, [app](std::string id, bool on) -> R {
    auto r = app->setFavourite(id, on);
    if (!r) return std::unexpected(r.error());
    return lists(*r);
  });
  d.on<std::string, std::string>("NoteLaunch", kCatalog,
                                 [app](std::string id, std::string entry) -> R {
                                   auto r = app->noteLaunch(id, entry);
                                   if (!r) return std::unexpected(r.error());
                                   return lists(*r);
                                 });

  // The settings are out of reach while locked too: they hold the API token, and a locked
  // session that could point the program at another server would choose who checks the unlock
  // password.
  d.on("GetSettings", kUnlockedOnly, [app]() -> R {
    Writer w;
    settings::writeJson(w, app->getSettings());
    return w.take();
  });
  d.on<settings::PageSave>("SaveSettings", kUnlockedOnly, [app](settings::PageSave save) -> R {
    if (auto r = app->saveSettings(save.given, save.clearApiToken); !r) {
      return std::unexpected(r.error());
    }
    return none();
  });

  return d.take();
}

}  // namespace orvanlink::app
