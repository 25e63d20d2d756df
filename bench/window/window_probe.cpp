// The program as it ships (same App, shell, window and page), except that the first call of
// each bound method is written to standard error as "<ms since the epoch> <method>". The
// page's boot calls Version before anything else, so its line marks the first page script;
// IsLoggedIn follows the first render of the cached catalog. For measurements only.
//
// ORVANLINK_PROBE_PAGE=<file.gresource> shows another build of the page instead, whose files
// sit under /probe/page (bench/window/measure.sh makes one from a folder), so page changes can
// be measured without rebuilding the program.

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "orvanlink/app/app.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/shell/shell.hpp"

namespace {

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
  using namespace orvanlink;
  std::fprintf(stderr, "%lld main\n", nowMs());

  auto tracker = std::make_shared<launcher::ProcessTracker>();
  auto app = std::make_shared<app::App>(tracker);

  auto seen = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
  shell::MethodTable methods = app::bindMethods(app);
  for (auto& [name, handler] : methods) {
    handler = [name = name, inner = handler, seen](std::string_view args) {
      const long long t = nowMs();
      {
        std::lock_guard lock(seen->first);
        if (seen->second.insert(name).second) std::fprintf(stderr, "%lld %s\n", t, name.c_str());
      }
      return inner(args);
    };
  }
  shell::Hooks hooks = app::bindHooks(app);
  auto startup = hooks.startup;
  hooks.startup = [startup](std::shared_ptr<shell::WindowControl> ctx) {
    std::fprintf(stderr, "%lld startup\n", nowMs());
    startup(std::move(ctx));
  };

  shell::WindowOptions window;
  if (const char* page = std::getenv("ORVANLINK_PROBE_PAGE"); page != nullptr && *page != 0) {
    GError* error = nullptr;
    GResource* resource = g_resource_load(page, &error);
    if (resource == nullptr) {
      std::fprintf(stderr, "probe: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
    g_resources_register(resource);
    window.pageRoot = "/probe/page";
  }
  auto result = shell::run(window, methods, hooks);
  if (!result) {
    std::fprintf(stderr, "OrvanLink Launcher error: %s\n", result.error().message.c_str());
  }
  return 0;
}
