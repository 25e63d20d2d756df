#pragma once
// Test support for App: the demo server as a child process, a recording shell context, a
// private environment (data folder, key file, tools) and calls through the bound-method table.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvanlink/app/app.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/protect/digest.hpp"
#include "support/child.hpp"

namespace apptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces a file whole (new inode, new time stamp), so the demo server sees every change.
inline void writeText(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, p);
}

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return p();
}

inline std::string binDir() {
  const char* b = std::getenv("ORVANLINK_BIN_DIR");
  return b ? b : "";
}

inline std::string sourceDir() {
  const char* s = std::getenv("ORVANLINK_SOURCE_DIR");
  return s ? s : "";
}

using testsupport::spawnAndReadLine;
using testsupport::stopChild;

// The demo server on a free port, serving a catalog file that tests may rewrite, and the
// sample's photos.
class DemoServer {
 public:
  static constexpr const char* kToken = "demo-token";

  explicit DemoServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    catalog_ = dir_ / "catalog.json";
    const fs::path sample = fs::path(sourceDir()) / "tools/demo-server/sample";
    writeText(catalog_, readText(sample / "catalog.json"));
    auto [pid, line] = spawnAndReadLine(
        {binDir() + "/orvanlink-demo-server", "--listen", "127.0.0.1:0", "--catalog",
         catalog_.string(), "--accounts", (sample / "accounts.json").string(), "--photos",
         (sample / "photos").string(), "--token", kToken});
    pid_ = pid;
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0) url_ = line.substr(prefix.size());
  }
  ~DemoServer() { stopChild(pid_); }

  bool ok() const { return pid_ > 0 && !url_.empty(); }
  const std::string& url() const { return url_; }
  void setCatalog(const std::string& json) { writeText(catalog_, json); }
  void resetCatalog() {
    setCatalog(readText(fs::path(sourceDir()) / "tools/demo-server/sample/catalog.json"));
  }

 private:
  fs::path dir_, catalog_;
  pid_t pid_ = -1;
  std::string url_;
};

// A shell context that records what App asks of the window and what it sends to the page.
class FakeWindow final : public orvanlink::shell::WindowControl {
 public:
  struct Event {
    std::string name, data;
  };

  void minimise() override { ++minimised; }
  void maximise() override {
    ++maximised;
    maxState = true;
  }
  void toggleMaximise() override {
    ++toggled;
    maxState = !maxState;
  }
  bool isMaximised() override { return maxState; }
  void quit() override { ++quits; }
  void emit(std::string_view event, std::string dataJson) override {
    std::lock_guard lock(mu);
    events.push_back({std::string(event), std::move(dataJson)});
  }
  std::vector<Event> takeEvents() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }

  std::atomic<int> minimised{0}, maximised{0}, toggled{0}, quits{0};
  std::atomic<bool> maxState{false};
  std::mutex mu;
  std::vector<Event> events;
};

// Calls one bound method; the result is the JSON text or the error text.
struct Call {
  bool ok = false;
  std::string json;   // result when ok
  std::string error;  // error text otherwise
};

inline Call call(const orvanlink::shell::MethodTable& t, const std::string& method,
                 std::string_view args = "[]") {
  auto it = t.find(method);
  if (it == t.end()) return {false, "", "no such method: " + method};
  auto r = it->second(args);
  if (!r) return {false, "", r.error().message};
  return {true, *r, ""};
}

inline orvanlink::jsonio::Document parsed(const std::string& json) {
  auto d = orvanlink::jsonio::parse(json);
  EXPECT_TRUE(d.has_value()) << json;
  return d ? std::move(*d) : orvanlink::jsonio::Document();
}

// A JSON string literal of `s`.
inline std::string quote(std::string_view s) {
  orvanlink::jsonio::Writer w;
  w.string(s);
  return w.take();
}

// The process-wide environment of a suite: a temp root with HOME and the key file inside it,
// and one data folder per test (APPDATA), so no test sees another's files.
class Env {
 public:
  explicit Env(const std::string& name) {
    root_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    ::setenv("ORVANLINK_PROTECT_BACKEND", "file", 1);
  }
  ~Env() { fs::remove_all(root_); }

  const fs::path& root() const { return root_; }

  // A fresh APPDATA; the data folder is <it>/OrvanLink.
  fs::path freshDataDir() {
    const fs::path appdata = root_ / ("appdata-" + std::to_string(++n_));
    fs::create_directories(appdata);
    ::setenv("APPDATA", appdata.c_str(), 1);
    return appdata / "OrvanLink";
  }

 private:
  fs::path root_;
  int n_ = 0;
};

// Leaves `app` signed in as `user` the way a sign-in does in the settings, without asking a
// server: for tests about something other than the sign-in.
inline void markSignedIn(orvanlink::app::App& app, const std::string& user = "demo") {
  auto store = app.store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->update([&](orvanlink::settings::Settings& s) { s.loggedInUser = user; }));
}

// Unlocks a locked App with the demo server's password of the signed-in user.
inline void unlockAs(const orvanlink::shell::MethodTable& t,
                     const std::string& password = "demo123") {
  auto r = call(t, "Unlock", "[" + quote(password) + "]");
  ASSERT_TRUE(r.ok) << r.error;
}

// approved_paths as ApprovePath stores it: each catalog program (which must exist) approved for
// a tool kind ("custom", "anydesk", ...) with its size and SHA-256.
inline std::string approvalsJson(const std::vector<std::pair<fs::path, std::string>>& programs) {
  std::string out = "[";
  for (const auto& [path, tool] : programs) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    orvanlink::protect::Sha256 hash;
    hash.update(bytes.view());
    if (out.size() > 1) out += ", ";
    out += "{\"path\": " + quote(path.string()) + ", \"tool\": " + quote(tool) +
           ", \"size\": " + std::to_string(bytes.view().size()) +
           ", \"sha256\": " + quote(hash.finishHex().value_or("")) + "}";
  }
  return out + "]";
}

// settings.json content for a server and token (the store fills in the rest).
// With `approvedJson` (a JSON array, see approvalsJson), the file also approves those catalog
// program paths.
inline std::string settingsFile(const std::string& url, const std::string& token,
                                const std::string& exePathsJson = "{}",
                                const std::string& approvedJson = "") {
  std::string s = "{\"server_url\": " + quote(url) + ", \"api_token\": " + quote(token) +
                  ", \"exe_paths\": " + exePathsJson;
  if (!approvedJson.empty()) s += ", \"approved_paths\": " + approvedJson;
  return s + "}";
}

}  // namespace apptest
