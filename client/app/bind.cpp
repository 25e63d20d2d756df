// The table of bound methods: for each method, read the argument array into its parameters,
// call App, and write the result the way the page receives it.

#include <functional>
#include <utility>

#include "app/app.hpp"
#include "app/args.hpp"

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
  for (const T& item : items) models::Write(w, item);
  w.endArray();
  return w.take();
}

// Writes an optional list as an array, [] when absent.
template <class T>
std::string list(const std::optional<std::vector<T>>& items) {
  if (!items) return "[]";
  return list(*items);
}

std::string record(const models::Status& s) {
  return models::ToJSON(s);
}

// A method without parameters: the array must be empty.
template <class Fn>
shell::Handler noArgs(std::string name, Fn fn) {
  return
      [name = std::move(name), fn = std::move(fn)](std::string_view json) -> Result<std::string> {
        auto a = args::decode<>(json, name);
        if (!a) return std::unexpected(a.error());
        return fn();
      };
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

}  // namespace

shell::MethodTable BindMethods(const std::shared_ptr<App>& app) {
  shell::MethodTable t;
  auto add = [&t](const char* name, auto&& make) { t.emplace(name, make(std::string(name))); };
  using R = Result<std::string>;

  add("Version",
      [&](std::string n) { return noArgs(n, [app]() -> R { return text(app->Version()); }); });
  add("MinimiseWindow", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      app->MinimiseWindow();
      return none();
    });
  });
  add("ToggleMaximise", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      app->ToggleMaximise();
      return none();
    });
  });
  add("CloseWindow", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      app->CloseWindow();
      return none();
    });
  });
  add("IsMaximised", [&](std::string n) {
    return noArgs(n, [app]() -> R { return boolean(app->IsMaximised()); });
  });

  add("Sync", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      auto s = app->Sync();
      if (!s) return std::unexpected(s.error());
      return record(*s);
    });
  });
  add("Search", [&](std::string n) {
    return withArgs<std::string>(n, [app](std::string q) -> R {
      auto found = app->Search(q);
      if (!found) return std::unexpected(found.error());
      return list(*found);
    });
  });
  add("Status",
      [&](std::string n) { return noArgs(n, [app]() -> R { return record(app->Status()); }); });
  // The readers write straight from the current snapshot: no copy of the lists.
  add("GetDevices", [&](std::string n) {
    return noArgs(n, [app]() -> R { return list(app->snapshot()->devices); });
  });
  add("GetCategories", [&](std::string n) {
    return noArgs(n, [app]() -> R { return list(app->snapshot()->cats); });
  });
  add("GetLocations", [&](std::string n) {
    return noArgs(n, [app]() -> R { return list(app->snapshot()->locs); });
  });
  add("LastSyncAt",
      [&](std::string n) { return noArgs(n, [app]() -> R { return text(app->LastSyncAt()); }); });

  add("TestServer", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      auto r = app->TestServer();
      if (!r) return std::unexpected(r.error());
      Writer w;
      w.beginObject();
      w.field("categories", r->categories);
      w.field("devices", r->devices);
      w.field("ok", r->ok);
      w.endObject();
      return w.take();
    });
  });
  add("Login", [&](std::string n) {
    return withArgs<std::string, std::string>(n, [app](std::string user, std::string pass) -> R {
      auto r = app->Login(user, pass);
      if (!r) return std::unexpected(r.error());
      Writer w;
      w.beginObject();
      w.field("ok", r->ok);
      w.field("username", r->username);
      w.endObject();
      return w.take();
    });
  });
  add("Logout", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      app->Logout();
      return none();
    });
  });
  add("IsLoggedIn", [&](std::string n) {
    return noArgs(n, [app]() -> R { return boolean(app->IsLoggedIn()); });
  });
  add("CurrentUser",
      [&](std::string n) { return noArgs(n, [app]() -> R { return text(app->CurrentUser()); }); });

  add("Launch", [&](std::string n) {
    using S = std::string;
    return withArgs<S, S, S, S, S, S, S>(
        n, [app](S id, S name, S type, S host, S user, S pass, S path) -> R {
          auto r = app->Launch(id, name, type, host, user, pass, path);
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
  });
  add("KillProcess", [&](std::string n) {
    return withArgs<int64_t>(n, [app](int64_t pid) -> R { return boolean(app->KillProcess(pid)); });
  });
  add("TestExePath", [&](std::string n) {
    return withArgs<std::string>(n, [app](std::string path) -> R {
      auto r = app->TestExePath(path);
      if (!r) return std::unexpected(r.error());
      Writer w;
      w.beginObject();
      w.field("ok", r->ok);
      w.field("path", r->path);
      if (r->size) w.field("size", *r->size);
      w.endObject();
      return w.take();
    });
  });

  add("GetSettings", [&](std::string n) {
    return noArgs(n, [app]() -> R {
      Writer w;
      settings::WriteJSON(w, app->GetSettings());
      return w.take();
    });
  });
  add("SaveSettings", [&](std::string n) {
    return withArgs<settings::Settings>(n, [app](settings::Settings given) -> R {
      if (auto r = app->SaveSettings(given); !r) return std::unexpected(r.error());
      return none();
    });
  });
  return t;
}

}  // namespace orvanlink::app
