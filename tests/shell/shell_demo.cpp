// The real shell with a small method table and a test page, driven from outside by the window
// tests: methods the page calls, commands on standard input, a report file of what happened.
//
// Environment: SHELL_DEMO_REPORT (file the report lines are appended to), SHELL_DEMO_IMAGE_URL
// (an http image the page must not be able to load straight from its server: photos come
// through the shell's photo source, here a stand-in), SHELL_DEMO_REAL_PAGE=1
// (show the program's page instead of the test page). Commands on standard input, one per line:
//   emit <event> <json>   send an event to the page from this thread
//   page <Method>         ask the page (through the event "demo:do") to call a bound method
//   quit                  close the window from here

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/shell/shell.hpp"

namespace {

using namespace orvanlink;
using Clock = std::chrono::steady_clock;

const Clock::time_point gStart = Clock::now();

std::mutex gMu;
std::shared_ptr<shell::WindowControl> gCtx;  // guarded by gMu

std::shared_ptr<shell::WindowControl> context() {
  std::lock_guard lock(gMu);
  return gCtx;
}

void report(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* path = std::getenv("SHELL_DEMO_REPORT");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

long long elapsedMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gStart).count();
}

Result<jsonio::Document> args(std::string_view json) {
  auto doc = jsonio::parse(json);
  if (!doc) return doc;
  if (!doc->IsArray()) return fail("argumen bukan array");
  return doc;
}

Result<std::string> stringArg(std::string_view json, unsigned index) {
  auto doc = args(json);
  if (!doc) return std::unexpected(doc.error());
  if (doc->Size() <= index || !(*doc)[index].IsString()) return fail("argumen teks hilang");
  return std::string((*doc)[index].GetString(), (*doc)[index].GetStringLength());
}

// Releases callers only when `n` of them wait at once: proves calls run side by side.
Result<std::string> barrier(std::string_view json) {
  static std::mutex mu;
  static std::condition_variable cv;
  static int waiting = 0;
  static int generation = 0;
  auto doc = args(json);
  if (!doc) return std::unexpected(doc.error());
  const int n = (doc->Size() > 0 && (*doc)[0].IsInt()) ? (*doc)[0].GetInt() : 2;
  std::unique_lock lock(mu);
  const int gen = generation;
  if (++waiting >= n) {
    waiting = 0;
    ++generation;
    cv.notify_all();
    return std::string("true");
  }
  if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return generation != gen; })) {
    --waiting;
    return fail("barrier: panggilan tidak berjalan bersamaan");
  }
  return std::string("true");
}

shell::MethodTable methods() {
  shell::MethodTable t;
  t["Echo"].handler = [](std::string_view json) -> Result<std::string> {
    return std::string(json);
  };
  t["Fail"].handler = [](std::string_view json) -> Result<std::string> {
    auto text = stringArg(json, 0);
    if (!text) return std::unexpected(text.error());
    return fail(*text);
  };
  t["Sleep"].handler = [](std::string_view json) -> Result<std::string> {
    auto doc = args(json);
    if (!doc) return std::unexpected(doc.error());
    const int ms = (doc->Size() > 0 && (*doc)[0].IsInt()) ? (*doc)[0].GetInt() : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return std::to_string(ms);
  };
  t["Barrier"].handler = barrier;
  t["Report"].handler = [](std::string_view json) -> Result<std::string> {
    auto text = stringArg(json, 0);
    if (!text) return std::unexpected(text.error());
    if (*text == "boot") {
      report("boot " + std::to_string(elapsedMs()));
    } else {
      report(*text);
    }
    return std::string("null");
  };
  t["ImageURL"].handler = [](std::string_view) -> Result<std::string> {
    const char* url = std::getenv("SHELL_DEMO_IMAGE_URL");
    jsonio::Writer w;
    w.string(url != nullptr ? url : "");
    return w.take();
  };
  t["Emit"].handler = [](std::string_view json) -> Result<std::string> {
    auto event = stringArg(json, 0);
    auto data = stringArg(json, 1);
    if (!event || !data) return fail("Emit butuh nama dan data");
    // From a thread that is neither the UI thread nor the caller's.
    std::thread([e = *event, d = *data] {
      if (auto ctx = context()) ctx->emit(e, d);
    }).join();
    return std::string("null");
  };
  auto windowOp = [](void (shell::WindowControl::*op)()) {
    return [op](std::string_view) -> Result<std::string> {
      if (auto ctx = context()) ((*ctx).*op)();
      return std::string("null");
    };
  };
  t["MinimiseWindow"].handler = windowOp(&shell::WindowControl::minimise);
  t["MaximiseWindow"].handler = windowOp(&shell::WindowControl::maximise);
  t["ToggleMaximise"].handler = windowOp(&shell::WindowControl::toggleMaximise);
  t["CloseWindow"].handler = windowOp(&shell::WindowControl::quit);
  t["IsMaximised"].handler = [](std::string_view) -> Result<std::string> {
    auto ctx = context();
    return std::string(ctx && ctx->isMaximised() ? "true" : "false");
  };
  // Like the program's, the window operations answer on the UI thread, never behind a worker.
  for (const char* op : {"MinimiseWindow", "ToggleMaximise", "CloseWindow", "IsMaximised"}) {
    t[op].atOnce = true;
  }
  return t;
}

// Stand-ins for the service object's methods that the program's page calls at boot, with a
// generated catalog (SHELL_DEMO_DEVICES devices, default 1000), so the real page can be shown
// and measured without App. Reports "first-call <ms>" when the page's script first calls in.
void addPageStubs(shell::MethodTable& t) {
  auto fixed = [](std::string json) {
    return [json](std::string_view) -> Result<std::string> { return json; };
  };
  jsonio::Writer status;
  status.beginObject();
  status.field("connected", true);
  status.field("server_url", "http://127.0.0.1:8012");
  const char* count = std::getenv("SHELL_DEMO_DEVICES");
  const int devices = count != nullptr ? std::atoi(count) : 1000;
  status.field("devices", devices);
  status.field("categories", 4);
  status.field("message", "");
  status.field("has_server_config", true);
  status.endObject();
  const std::string statusJson = status.take();
  t["Version"].handler = [](std::string_view) -> Result<std::string> {
    report("first-call " + std::to_string(elapsedMs()));
    return std::string("\"1.0.0\"");
  };
  t["Status"].handler = fixed(statusJson);
  t["Sync"].handler = fixed(statusJson);
  t["IsLoggedIn"].handler = fixed("true");
  t["CurrentUser"].handler = fixed("\"demo\"");
  t["LastSyncAt"].handler = fixed("\"\"");
  t["GetLocations"].handler = fixed("[]");
  t["GetSettings"].handler =
      fixed(R"({"server_url":"http://127.0.0.1:8012","api_token":"","exe_paths":{}})");
  const char* cats[] = {"Kasir", "Server", "Gudang", "Kantor"};
  jsonio::Writer c;
  c.beginArray();
  for (const char* name : cats) {
    c.beginObject();
    c.field("name", name);
    c.field("device_count", devices / 4);
    c.endObject();
  }
  c.endArray();
  t["GetCategories"].handler = fixed(c.take());
  jsonio::Writer d;
  d.beginArray();
  for (int i = 0; i < devices; ++i) {
    d.beginObject();
    d.field("id", "dev-" + std::to_string(i));
    d.field("name", "Perangkat " + std::to_string(i));
    d.field("category", cats[i % 4]);
    d.field("location", "Lantai " + std::to_string(i % 7));
    d.field("ip_address", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    d.field("status", i % 3 == 0 ? "offline" : "online");
    d.key("credentials");
    d.beginArray();
    d.beginObject();
    d.field("app_type", "anydesk");
    d.field("remote_id", std::to_string(100000000 + i));
    d.field("username", "");
    d.field("password_enc", "");
    d.field("custom_path", "");
    d.endObject();
    d.endArray();
    d.endObject();
  }
  d.endArray();
  t["GetDevices"].handler = fixed(d.take());
}

void readCommands() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto ctx = context();
    if (!ctx) continue;
    if (line.rfind("emit ", 0) == 0) {
      const auto space = line.find(' ', 5);
      if (space == std::string::npos) continue;
      ctx->emit(line.substr(5, space - 5), line.substr(space + 1));
    } else if (line.rfind("page ", 0) == 0) {
      jsonio::Writer w;
      w.beginObject();
      w.field("method", line.substr(5));
      w.endObject();
      ctx->emit("demo:do", w.take());
    } else if (line == "quit") {
      ctx->quit();
    }
  }
}

}  // namespace

int main() {
  const auto mainThread = std::this_thread::get_id();
  shell::WindowOptions options;
  // SHELL_DEMO_REAL_PAGE=1 shows the program's own page (with this table, not App's).
  const char* real = std::getenv("SHELL_DEMO_REAL_PAGE");
  if (real == nullptr || std::string_view(real) != "1") options.pageRoot = "/orvanlink/shell-demo";
  // Photos: "d1" at once, "slow" after two seconds (the window must go on answering), any
  // other not found. The answer comes back on a worker, as the program's fetch does.
  options.photo = [mainThread](const shell::PhotoRef& ref) -> Result<shell::Photo> {
    if (std::this_thread::get_id() == mainThread) report("photo on-ui-thread");
    static constexpr char kPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
        "\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44"
        "\x41\x54\x78\xda\x63\x64\xf8\xcf\x50\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00"
        "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    if (ref.index != 0 || (ref.deviceId != "d 1/é" && ref.deviceId != "slow")) {
      return fail("foto tidak ada");
    }
    if (ref.deviceId == "slow") std::this_thread::sleep_for(std::chrono::seconds(2));
    return shell::Photo{"image/png", std::string(kPng, sizeof kPng - 1)};
  };
  shell::Hooks hooks;
  hooks.startup = [mainThread](std::shared_ptr<shell::WindowControl> ctx) {
    {
      std::lock_guard lock(gMu);
      gCtx = std::move(ctx);
    }
    report(std::this_thread::get_id() == mainThread ? "startup on-ui-thread" : "startup ok");
    std::thread(readCommands).detach();
  };
  hooks.shutdown = [](std::shared_ptr<shell::WindowControl>) { report("shutdown"); };

  auto table = methods();
  if (options.pageRoot != "/orvanlink/shell-demo") addPageStubs(table);
  auto result = shell::run(options, table, hooks);
  if (!result) {
    std::fprintf(stderr, "OrvanLink Launcher error: %s\n", result.error().message.c_str());
  }
  report("exit");
  // Not fflush(nullptr): the command reader holds the lock of stdin while it waits for a line.
  std::fflush(stdout);
  std::fflush(stderr);
  // Skip static destructors: the command reader may still be blocked on standard input.
  std::_Exit(0);
}
