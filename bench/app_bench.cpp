// The whole sync cycle the page runs every five seconds: the demo server on 127.0.0.1 answers,
// App decodes the payload, installs it and rewrites cache.json (passwords protected).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "catalog_gen.hpp"
#include "orvanlink/app/app.hpp"
#include "support/child.hpp"

#ifndef ORVANLINK_BIN_DIR
#define ORVANLINK_BIN_DIR "build/bin"
#endif

namespace {

namespace fs = std::filesystem;
using namespace orvanlink;

fs::path benchRoot() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("orvanlink-app-bench-" + std::to_string(::getpid()));
    fs::create_directories(r);
    return r;
  }();
  return root;
}

// One demo server per catalog size, started on first use and stopped at exit.
class Server {
 public:
  explicit Server(int devices) {
    const fs::path dir = benchRoot() / ("catalog-" + std::to_string(devices));
    fs::create_directories(dir);
    const fs::path catalog = dir / "catalog.json";
    std::ofstream(catalog, std::ios::binary) << demo::generateCatalogJSON(devices, 11);
    auto [pid, line] = testsupport::spawnAndReadLine(
        {std::string(ORVANLINK_BIN_DIR) + "/orvanlink-demo-server", "--listen", "127.0.0.1:0",
         "--catalog", catalog.string(), "--token", "bench-token"});
    pid_ = pid;
    if (line.rfind("listening on ", 0) == 0) url_ = line.substr(13);
  }
  ~Server() { testsupport::stopChild(pid_); }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

Server& serverFor(int devices) {
  static std::map<int, std::unique_ptr<Server>> servers;
  auto& s = servers[devices];
  if (!s) s = std::make_unique<Server>(devices);
  return *s;
}

// The platform transport with two request headers that step around two habits of the demo
// server (cpp-httplib), so that the figures show the program rather than the stand-in:
// - it answers a client that accepts brotli with brotli at its slowest quality, tens of
//   seconds for a 10,000-device body: ask for gzip only;
// - it does not set TCP_NODELAY, so on a reused connection its split header/body writes meet
//   the client's delayed ACK and every answer waits about 40 ms: use a fresh connection.
class GzipOnly final : public sync::Transport {
 public:
  std::expected<sync::Response, sync::TransportError> roundTrip(const sync::Request& req) override {
    sync::Request r = req;
    r.headers.emplace_back("Accept-Encoding", "gzip");
    r.headers.emplace_back("Connection", "close");
    return inner_->roundTrip(r);
  }

 private:
  std::shared_ptr<sync::Transport> inner_ = sync::newTransport();
};

// An App started on its own data folder, configured for the server.
std::shared_ptr<app::App> startedApp(const std::string& url, const std::string& name) {
  const fs::path appdata = benchRoot() / name;
  fs::remove_all(appdata);
  fs::create_directories(appdata / "OrvanLink");
  std::ofstream(appdata / "OrvanLink" / "settings.json")
      << "{\"server_url\": \"" << url << "\", \"api_token\": \"bench-token\"}";
  ::setenv("APPDATA", appdata.c_str(), 1);
  auto a = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
  a->setTransport(std::make_shared<GzipOnly>());
  a->startup(nullptr);
  return a;
}

void BM_SyncCycle(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Server& server = serverFor(devices);
  if (server.url().empty()) return state.SkipWithError("demo server did not start");
  auto a = startedApp(server.url(), "sync-" + std::to_string(devices));
  // The first sync protects every password; the page's timer syncs see the steady state.
  if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  for (auto _ : state) {
    auto r = a->sync();
    if (!r) return state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["cache_MB"] = static_cast<double>(fs::file_size(a->cachePath())) / 1e6;
}
BENCHMARK(BM_SyncCycle)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The first sync of a run (or after every password changed): each password protected anew.
void BM_SyncCycleColdProtect(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Server& server = serverFor(devices);
  if (server.url().empty()) return state.SkipWithError("demo server did not start");
  for (auto _ : state) {
    state.PauseTiming();
    auto a = startedApp(server.url(), "cold-" + std::to_string(devices));
    state.ResumeTiming();
    auto r = a->sync();
    if (!r) return state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_SyncCycleColdProtect)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// What the page asks for after each sync: the device list as JSON.
void BM_GetDevicesJSON(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Server& server = serverFor(devices);
  auto a = startedApp(server.url(), "read-" + std::to_string(devices));
  if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  const auto table = app::bindMethods(a);
  const auto& get = table.at("GetDevices");
  for (auto _ : state) {
    auto r = get("[]");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetDevicesJSON)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A private home and key file: nothing of the user's own is read or written.
  const fs::path root = benchRoot();
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  ::setenv("ORVANLINK_PROTECT_BACKEND", "file", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Servers stop here (static destructors), then the folder goes.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
