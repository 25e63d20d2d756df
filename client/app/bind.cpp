// The table of bound methods: for each method, read the argument array into its parameters,
// call App, and write the result the way the page receives it.

#include <functional>
#include <initializer_list>
#include <utility>

#include "args.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/common/wipe.hpp"
#include "reach.hpp"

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
std::string list(const std::vector<T>& items) {
  Writer w;
  w.beginArray();
  for (const T& item : items) models::write(w, item);
  w.endArray();
  return w.take();
}

// Writes an optional list as an array, [] when absent.
template <class T>
std::string list(const std::optional<std::vector<T>>& items) {
  if (!items) return "[]";
  return list(*items);
}

std::string lists(const userlists::Lists& l) {
  Writer w;
  userlists::writeJson(w, l);
  return w.take();
}

std::string record(const models::Status& s) {
  return models::toJson(s);
}

// A method with parameters `Ts...`: the decoded values are passed to fn in order.
template <class... Ts, class Fn>
shell::Handler withArgs(std::string name, Fn fn) {
  return
      [name = std::move(name), fn = std::move(fn)](std::string_view json) -> Result<std::string> {
        auto a = args::decode<Ts...>(json, name);
        if (!a) return std::unexpected(a.error());
        return std::apply(fn, std::move(*a));
      };
}

// Binds `name` to fn, which takes the decoded parameters `Ts...` (none for most methods).
template <class... Ts, class Fn>
void on(shell::MethodTable& t, const char* name, Fn fn) {
  t.emplace(name, withArgs<Ts...>(name, std::move(fn)));
}

// Makes each named method refuse with kLockedError while `app` is locked, before it reads its
// arguments: catalog data and the actions on it stay out of reach until Unlock.
void guardWhileLocked(shell::MethodTable& t, const std::shared_ptr<App>& app,
                      std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = t.find(name);
    if (it == t.end()) continue;
    it->second = [app,
                  inner = std::move(it->second)](std::string_view json) -> Result<std::string> {
      if (app->isLocked()) return fail(std::string(kLockedError));
      return inner(json);
    };
  }
}

}  // namespace

shell::MethodTable bindMethods(const std::shared_ptr<App>& app) {
  shell::MethodTable t;
  using R = Result<std::string>;

  on(t, "Version", [app]() -> R { return text(app->version()); });
  on(t, "MinimiseWindow", [app]() -> R {
    app->minimiseWindow();
    return none();
  });
  on(t, "ToggleMaximise", [app]() -> R {
    app->toggleMaximise();
    return none();
  });
  on(t, "CloseWindow", [app]() -> R {
    app->closeWindow();
    return none();
  });
  on(t, "IsMaximised", [app]() -> R { return boolean(app->isMaximised()); });

  on(t, "Sync", [app]() -> R {
    auto s = app->sync();
    if (!s) return std::unexpected(s.error());
    return record(*s);
  });
  on<std::string>(t, "Search", [app](std::string q) -> R {
    auto found = app->search(q);
    if (!found) return std::unexpected(found.error());
    return list(*found);
  });
  on(t, "Status", [app]() -> R { return record(app->status()); });
  // The readers write straight from the current snapshot: no copy of the lists.
  on(t, "GetDevices", [app]() -> R { return list(app->snapshot()->devices); });
  on(t, "GetCategories", [app]() -> R { return list(app->snapshot()->cats); });
  on(t, "GetLocations", [app]() -> R { return list(app->snapshot()->locs); });
  on(t, "LastSyncAt", [app]() -> R { return text(app->lastSyncAt()); });
  on(t, "GetCatalogRevision", [app]() -> R { return std::to_string(app->catalogRevision()); });

  on(t, "TestServer", [app]() -> R {
    auto r = app->testServer();
    if (!r) return std::unexpected(r.error());
    Writer w;
    w.beginObject();
    w.field("categories", r->categories);
    w.field("devices", r->devices);
    w.field("ok", r->ok);
    w.endObject();
    return w.take();
  });
  on<std::string, std::string>(t, "Login", [app](std::string user, std::string pass) -> R {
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
  on(t, "Logout", [app]() -> R {
    app->logout();
    return none();
  });
  on(t, "IsLoggedIn", [app]() -> R { return boolean(app->isLoggedIn()); });
  on(t, "CurrentUser", [app]() -> R { return text(app->currentUser()); });

  on(t, "Lock", [app]() -> R {
    app->lock();
    return none();
  });
  on(t, "IsLocked", [app]() -> R { return boolean(app->isLocked()); });
  on<std::string>(t, "Unlock", [app](std::string pass) -> R {
    auto r = app->unlock(pass);
    wipe(pass);
    if (!r) return std::unexpected(r.error());
    return boolean(true);
  });

  using S = std::string;
  on<S, S, S, S, S, S, S>(t, "Launch",
                          [app](S id, S name, S type, S host, S user, S pass, S path) -> R {
                            auto r = app->launch(id, name, type, host, user, pass, path);
                            wipe(pass);
                            if (!r) return std::unexpected(r.error());
                            Writer w;
                            w.beginObject();
                            w.field("app", r->app);
                            w.field("cliCmd", r->cliCmd);
                            w.field("exePath", r->exePath);
                            w.field("injectMethod", r->injectMethod);
                            w.field("pid", r->pid);
                            w.endObject();
                            return w.take();
                          });
  on<int64_t>(t, "KillProcess", [app](int64_t pid) -> R { return boolean(app->killProcess(pid)); });
  on(t, "GetProcesses", [app]() -> R {
    Writer w;
    w.beginArray();
    for (const RunningTool& p : app->getProcesses()) {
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
  on<std::vector<std::string>>(t, "CheckReachability",
                               [app](std::vector<std::string> deviceIds) -> R {
                                 auto r = app->checkReachability(deviceIds);
                                 if (!r) return std::unexpected(r.error());
                                 Writer w;
                                 w.beginArray();
                                 for (const Reachability& one : *r) detail::writeReach(w, one);
                                 w.endArray();
                                 return w.take();
                               });
  on<std::string>(t, "TestExePath", [app](std::string path) -> R {
    auto r = app->testExePath(path);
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
  on<std::string>(t, "ApprovePath", [app](std::string path) -> R {
    auto r = app->approvePath(path);
    if (!r) return std::unexpected(r.error());
    Writer w;
    w.stringList(*r);
    return w.take();
  });
  on<std::string>(t, "RevokePath", [app](std::string path) -> R {
    auto r = app->revokePath(path);
    if (!r) return std::unexpected(r.error());
    Writer w;
    w.stringList(*r);
    return w.take();
  });
  // Favourites and recent launches of the signed-in user, each answered with both lists.
  on(t, "GetUserLists", [app]() -> R {
    auto r = app->getUserLists();
    if (!r) return std::unexpected(r.error());
    return lists(*r);
  });
  on<std::string, bool>(t, "SetFavourite", [app](std::string id, bool on) -> R {
    auto r = app->setFavourite(id, on);
    if (!r) return std::unexpected(r.error());
    return lists(*r);
  });
  on<std::string, std::string>(t, "NoteLaunch", [app](std::string id, std::string entry) -> R {
    auto r = app->noteLaunch(id, entry);
    if (!r) return std::unexpected(r.error());
    return lists(*r);
  });

  on(t, "GetSettings", [app]() -> R {
    Writer w;
    settings::writeJson(w, app->getSettings());
    return w.take();
  });
  on<settings::Settings>(t, "SaveSettings", [app](settings::Settings given) -> R {
    if (auto r = app->saveSettings(given); !r) return std::unexpected(r.error());
    return none();
  });

  guardWhileLocked(
      t, app,
      {"GetDevices", "GetCategories", "GetLocations", "Search", "Launch", "GetUserLists",
       "SetFavourite", "NoteLaunch", "CheckReachability", "GetProcesses", "KillProcess"});
  // The settings too: they hold the API token, and a locked session that could point the
  // program at another server would choose who checks the unlock password.
  guardWhileLocked(t, app, {"GetSettings", "SaveSettings", "ApprovePath", "RevokePath"});
  return t;
}

}  // namespace orvanlink::app
