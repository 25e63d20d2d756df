// The whole sync cycle the page runs every five seconds: the demo server on 127.0.0.1 answers,
// App decodes the payload and installs it, and its cache writer rewrites cache.json (passwords
// protected) after the answer; or App finds the body it installed last and only refreshes the
// status.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// One demo server per catalog (size and variant), started on first use and stopped at exit.
// Variant 1 is variant 0 with the first device renamed: alternating between the two gives a
// catalog that changed since the last sync, with the passwords the App has protected before.
class Server {
 public:
  Server(int devices, int variant) {
    const fs::path dir =
        benchRoot() / ("catalog-" + std::to_string(devices) + "-" + std::to_string(variant));
    fs::create_directories(dir);
    const fs::path catalog = dir / "catalog.json";
    std::string json = demo::generateCatalogJson(devices, 11);
    if (variant != 0) {
      auto p = models::parseSyncPayload(json);
      if (p && p->devices && !p->devices->empty()) {
        p->devices->front().name += " (" + std::to_string(variant) + ")";
        json = models::toJson(*p);
      }
    }
    std::ofstream(catalog, std::ios::binary) << json;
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

Server& serverFor(int devices, int variant = 0) {
  static std::map<std::pair<int, int>, std::unique_ptr<Server>> servers;
  auto& s = servers[{devices, variant}];
  if (!s) s = std::make_unique<Server>(devices, variant);
  return *s;
}

// The platform transport with request headers that step around two habits of the demo
// server (cpp-httplib), so that the figures show the program rather than the stand-in:
// - it answers a client that accepts brotli with brotli at its slowest quality, tens of
//   seconds for a 10,000-device body: ask for gzip only (or for a plain body);
// - it does not set TCP_NODELAY, so on a reused connection its split header/body writes meet
//   the client's delayed ACK and every answer waits about 40 ms: use a fresh connection.
// With `other` set, every second request goes to that server instead (same path and headers).
// Without `conditional`, the client's validators are taken off the request, as if the server
// had sent none.
class BenchTransport final : public sync::Transport {
 public:
  BenchTransport(bool gzip, std::string url, std::string other, bool conditional = true)
      : gzip_(gzip), conditional_(conditional), url_(std::move(url)), other_(std::move(other)) {}

  std::expected<sync::Response, sync::TransportError> roundTrip(const sync::Request& req) override {
    sync::Request r = req;
    if (!conditional_) {
      std::erase_if(r.headers, [](const auto& h) {
        return h.first == "If-None-Match" || h.first == "If-Modified-Since";
      });
    }
    r.headers.emplace_back("Accept-Encoding", gzip_ ? "gzip" : "identity");
    r.headers.emplace_back("Connection", "close");
    if (!other_.empty() && (calls_++ % 2 == 1) && r.url.rfind(url_, 0) == 0) {
      r.url.replace(0, url_.size(), other_);
    }
    return inner_->roundTrip(r);
  }

 private:
  bool gzip_;
  bool conditional_;
  std::string url_, other_;
  unsigned calls_ = 0;
  std::shared_ptr<sync::Transport> inner_ = sync::newTransport();
};

// An App started on its own data folder, configured for the server.
std::shared_ptr<app::App> startedApp(const std::string& url, const std::string& name,
                                     bool gzip = true, const std::string& other = {},
                                     bool conditional = true) {
  const fs::path appdata = benchRoot() / name;
  fs::remove_all(appdata);
  fs::create_directories(appdata / "OrvanLink");
  std::ofstream(appdata / "OrvanLink" / "settings.json")
      << "{\"server_url\": \"" << url
      << "\", \"api_token\": \"bench-token\", \"logged_in_user\": \"bench\"}";
  ::setenv("APPDATA", appdata.c_str(), 1);
  auto a = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
  a->setTransport(std::make_shared<BenchTransport>(gzip, url, other, conditional));
  a->startup(nullptr);
  return a;
}

// The page's 5-second poll when the catalog changed since the last sync: every sync brings a
// body that differs from the installed one (one device renamed), so it is decoded and
// installed, and handed to the cache writer. The time is the Sync call's (CPU: its own
// thread's); the writer writes cache.json on its own thread meanwhile, only the newest catalog
// waiting. Arguments: devices, gzip (1) or a plain body (0).
void BM_SyncChanged(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool gzip = state.range(1) != 0;
  Server& a0 = serverFor(devices, 0);
  Server& a1 = serverFor(devices, 1);
  if (a0.url().empty() || a1.url().empty()) return state.SkipWithError("demo server failed");
  auto a = startedApp(a0.url(), "changed-" + std::to_string(devices), gzip, a1.url());
  // The first two syncs protect every password; the page's timer syncs see the steady state.
  for (int i = 0; i < 2; ++i) {
    if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  }
  const uint64_t rev = a->catalogRevision();
  for (auto _ : state) {
    auto r = a->sync();
    if (!r) return state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  if (a->catalogRevision() - rev != static_cast<uint64_t>(state.iterations())) {
    return state.SkipWithError("a sync did not install a new catalog");
  }
  if (!a->flushCache()) return state.SkipWithError("cache.json was not written");
  state.counters["cache_MB"] = static_cast<double>(fs::file_size(a->cachePath())) / 1e6;
}
BENCHMARK(BM_SyncChanged)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The same changed sync followed by the wait for its cache.json: the whole work of a changed
// catalog, the write included (CPU: the whole process, writer thread and all, so the demo
// server's work is not in it). Argument: devices (gzip).
void BM_SyncChangedThenWritten(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Server& a0 = serverFor(devices, 0);
  Server& a1 = serverFor(devices, 1);
  if (a0.url().empty() || a1.url().empty()) return state.SkipWithError("demo server failed");
  auto a = startedApp(a0.url(), "written-" + std::to_string(devices), true, a1.url());
  for (int i = 0; i < 2; ++i) {
    if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  }
  for (auto _ : state) {
    auto r = a->sync();
    if (!r) return state.SkipWithError(r.error().message.c_str());
    if (!a->flushCache()) return state.SkipWithError("cache.json was not written");
  }
}
BENCHMARK(BM_SyncChangedThenWritten)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Most polls: nothing changed since the last one (transfer included). With validators (the
// third argument 1) the server answers 304 Not Modified; without (0) it sends the catalog
// installed last, byte for byte, which the client recognises by its digest.
void BM_SyncIdentical(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool gzip = state.range(1) != 0;
  const bool conditional = state.range(2) != 0;
  Server& server = serverFor(devices);
  if (server.url().empty()) return state.SkipWithError("demo server did not start");
  auto a = startedApp(server.url(), "same-" + std::to_string(devices), gzip, {}, conditional);
  if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  for (auto _ : state) {
    auto r = a->sync();
    if (!r) return state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SyncIdentical)
    ->Args({1000, 1, 1})
    ->Args({10000, 1, 1})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Resident memory of one changed sync at 10,000 devices: the peak is reset (clear_refs) before
// each sync and read (VmHWM) after it. Counters: peak_MB, the peak; over_MB, the peak above the
// resident memory before the sync; after_MB, what stays resident after it.
long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  }
  return 0;
}

void BM_SyncPeakMemory(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Server& a0 = serverFor(devices, 0);
  Server& a1 = serverFor(devices, 1);
  if (a0.url().empty() || a1.url().empty()) return state.SkipWithError("demo server failed");
  auto a = startedApp(a0.url(), "peak-" + std::to_string(devices), true, a1.url());
  for (int i = 0; i < 2; ++i) {
    if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  }
  double peak = 0, over = 0, after = 0;
  for (auto _ : state) {
    const long before = statusKB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    auto r = a->sync();
    if (!r) return state.SkipWithError(r.error().message.c_str());
    const long hwm = statusKB("VmHWM");
    peak = std::max(peak, hwm / 1024.0);
    over = std::max(over, (hwm - before) / 1024.0);
    after = statusKB("VmRSS") / 1024.0;
  }
  state.counters["peak_MB"] = peak;
  state.counters["over_MB"] = over;
  state.counters["after_MB"] = after;
}
BENCHMARK(BM_SyncPeakMemory)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5);

// A hostile server: each sync brings a body of (almost) the largest size a transport reads,
// made of records as small as JSON allows, which the reader turns into hundreds of bytes each.
// Two plain file servers (python3 -m http.server, in processes of their own, so their copies
// of the bodies are not counted here) serve two such bodies that differ, so every sync decodes
// its body. Shapes (the argument):
//   0  devices with only an id, {"id":"d0000001"}, as many as fit in 32 MiB (1.8 million);
//   1  as many devices as the limits allow (200,000), each with five empty entries and five
//      empty photos (1,000,000 of each in all): the most a body within the limits can hold.
// Counters as BM_SyncPeakMemory's, over six syncs of a fresh App (each repetition); `failed`
// counts the syncs that were refused, and the label shows why.
class FileServer {
 public:
  FileServer(const fs::path& dir, const std::string& body) {
    fs::create_directories(dir / "api" / "v1" / "sync");
    std::ofstream(dir / "api" / "v1" / "sync" / "devices", std::ios::binary) << body;
    auto [pid, line] =
        testsupport::spawnAndReadLine({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                       "127.0.0.1", "--directory", dir.string()});
    pid_ = pid;
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    const size_t at = line.find(" port ");
    if (at != std::string::npos) {
      url_ = "http://127.0.0.1:" + std::to_string(std::atoi(line.c_str() + at + 6));
    }
  }
  ~FileServer() { testsupport::stopChild(pid_); }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

std::string hostileBody(int shape, char variant) {
  const size_t limit = sync::kMaxBody;
  std::string body = "{\"devices\":[";
  char id[16];
  for (size_t i = 0;; ++i) {
    std::snprintf(id, sizeof id, "%c%07zu", variant, i);
    std::string device = std::string(i == 0 ? "" : ",") + "{\"id\":\"" + id + "\"";
    if (shape == 1) {
      if (i == models::kCatalogLimits.devices) break;
      device += ",\"credentials\":[{},{},{},{},{}],\"photos\":[\"\",\"\",\"\",\"\",\"\"]";
    }
    device += "}";
    if (body.size() + device.size() + 2 > limit) break;
    body += device;
  }
  body += "]}";
  return body;
}

void BM_SyncHostilePeakMemory(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  static std::map<int, std::pair<std::unique_ptr<FileServer>, std::unique_ptr<FileServer>>> servers;
  auto& [a0, a1] = servers[shape];
  if (!a0) {
    const fs::path dir = benchRoot() / ("hostile-files-" + std::to_string(shape));
    a0 = std::make_unique<FileServer>(dir / "a", hostileBody(shape, 'a'));
    a1 = std::make_unique<FileServer>(dir / "b", hostileBody(shape, 'b'));
  }
  if (a0->url().empty() || a1->url().empty()) return state.SkipWithError("file server failed");
  double peak = 0, over = 0, after = 0, failed = 0;
  for (auto _ : state) {
    auto a = startedApp(a0->url(), "hostile-" + std::to_string(shape), false, a1->url(), false);
    for (int i = 0; i < 6; ++i) {
      const long before = statusKB("VmRSS");
      std::ofstream("/proc/self/clear_refs") << "5";
      if (auto r = a->sync(); !r) {
        ++failed;
        state.SetLabel(r.error().message.substr(0, 120));
      }
      const long hwm = statusKB("VmHWM");
      peak = std::max(peak, hwm / 1024.0);
      over = std::max(over, (hwm - before) / 1024.0);
      after = std::max(after, statusKB("VmRSS") / 1024.0);
    }
    (void)a->flushCache();
  }
  state.counters["peak_MB"] = peak;
  state.counters["over_MB"] = over;
  state.counters["after_MB"] = after;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_SyncHostilePeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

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
void BM_GetDevicesJson(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Server& server = serverFor(devices);
  auto a = startedApp(server.url(), "read-" + std::to_string(devices));
  if (auto r = a->sync(); !r) return state.SkipWithError(r.error().message.c_str());
  // The catalog methods answer only a signed-in user.
  if (!a->store() || !a->store()->update([](settings::Settings& s) { s.loggedInUser = "bench"; })) {
    return state.SkipWithError("settings not ready");
  }
  const auto table = app::bindMethods(a);
  const auto& get = table.at("GetDevices");
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = get("[]");
    bytes = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  // The size of the answer the page receives (the same every iteration).
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetDevicesJson)->Arg(10000)->Unit(benchmark::kMillisecond);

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
