/*
 * Runs the launcher end to end against a loopback HTTP server and turns what happened into pass or
 * fail checks. run() points APPDATA at a temporary folder, starts the server, saves settings that
 * name it, then opens the window through the given runner. Two added page methods and the start-up
 * hook meet in one mutex-guarded Exchange: the page asks for its plan, start-up announces that the
 * sync is over, and the page sends its report back. After the window closes, readPageReport holds
 * that report against the server's own request counts. APPDATA must change before the settings are
 * loaded and the App is created.
 */
#include "orvanlink/selftest/selftest.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "orvanlink/app/app.hpp"
#include "orvanlink/common/env.hpp"
#include "orvanlink/common/u8path.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "orvanlink/settings/settings.hpp"
#include "orvanlink/shell/page_policy.hpp"
#include "server.hpp"

namespace orvanlink::selftest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUser = "uji-mandiri";
constexpr std::string_view kDevice = "uji/perangkat 1";  // a slash and a space travel encoded
constexpr std::string_view kPhotoPath = "/foto/uji.png";
constexpr std::string_view kDirectPath = "/langsung.png";
// The width the page has to report for the photo; it must stay equal to the width of the PNG
// below.
constexpr int64_t kPhotoWidth = 4;

// A 4 x 4 PNG.
constexpr char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00"
    "\x04\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\xda\x63\x10\xd8"
    "\xd9\x08\x47\x0c\xc4\x71\x00\x11\x82\x14\xa1\xe8\x80\x13\x19\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82";

// The id and photo path come from the same constants as the page's plan and the request counts, so
// all of them speak of one device and one photo.
std::string catalogJson() {
  jsonio::Writer w;
  w.beginObject();
  w.field("synced_at", "2026-01-01T00:00:00Z");
  w.key("devices");
  w.beginArray();
  w.beginObject();
  w.field("id", kDevice);
  w.field("name", "Perangkat uji");
  w.field("status", "online");
  w.key("photos");
  w.beginArray();
  // "/foto/uji.png" becomes "foto/uji.png" here, while the server's table and its counts keep the
  // leading slash.
  w.string(kPhotoPath.substr(1));  // relative to the server, as catalogs write them
  w.endArray();
  w.field("cover_index", 0);
  w.endObject();
  w.endArray();
  w.endObject();
  return w.take();
}

// A fresh folder of this run's own under the temporary folder.
Result<fs::path> makeTempFolder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("folder sementara tidak diketahui: " + ec.message());
  std::random_device rd;
  // create_directory returns false for a name that already exists, so a clash draws another
  // number; the bound ends the loop when the temporary folder cannot be written at all.
  for (int i = 0; i < 8; ++i) {
    const fs::path dir = base / ("orvanlink-self-test-" + std::to_string(rd()));
    if (fs::create_directory(dir, ec)) return dir;
  }
  return fail("folder sementara tidak dapat dibuat");
}

// What the page and the program's start-up hand each other, and when.
struct Exchange {
  // Guards every other member but the condition variable: the page's handlers, the start-up hook,
  // the time-limit thread and run() all touch them.
  std::mutex mu;
  // Serves two waits with different conditions (`planned`, and `result` or `over`), which is why
  // the signals use notify_all.
  std::condition_variable cv;
  bool planned = false;                  // start-up has signed in and synced
  std::optional<std::string> syncError;  // the sync's error, if it failed
  bool planAsked = false;                // the page called SelfTestPlan
  bool over = false;                     // the window has closed
  std::optional<std::string> result;     // the page's report (JSON text)
  std::shared_ptr<shell::WindowControl> window;
};

// The page's report as checks.
void readPageReport(const std::string& json, const detail::LoopbackServer& server, Report& report) {
  auto doc = jsonio::parse(json);
  // An unreadable report becomes a single failed check quoting at most its first 200 bytes; the
  // checks below would have nothing to judge.
  if (!doc || !doc->IsObject()) {
    report.checks.push_back({"laporan halaman", false, "tidak terbaca: " + json.substr(0, 200)});
    return;
  }
  std::string error;
  (void)jsonio::readString(*doc, "error", error);
  if (!error.empty()) report.checks.push_back({"pemeriksaan di halaman", false, error});

  std::string policy;
  (void)jsonio::readString(*doc, "policy", policy);
  const bool policyOk = policy == shell::pagePolicy();
  report.checks.push_back({"kebijakan halaman (Content-Security-Policy)", policyOk,
                           policyOk ? "diterima halaman" : "halaman menerima: \"" + policy + "\""});

  int64_t direct = -1;
  (void)jsonio::readInt64(*doc, "direct", direct);
  const int directHits = server.hits(std::string(kDirectPath));
  // The page and the server must agree: a width of -1 with 1 request counted still fails, because
  // the request left the page even though no picture appeared.
  const bool directOk = direct < 0 && directHits == 0;
  report.checks.push_back({"gambar dari alamat lain ditolak", directOk,
                           directOk ? "ditolak sebelum permintaan dikirim"
                                    : "gambar dimuat langsung dari server (" +
                                          std::to_string(directHits) + " permintaan)"});

  int64_t photo = -1;
  (void)jsonio::readInt64(*doc, "photo", photo);
  const int photoHits = server.hits(std::string(kPhotoPath));
  // The width shows that the picture was decoded, the count that it came from this server; more
  // than one request is fine.
  const bool photoOk = photo == kPhotoWidth && photoHits >= 1;
  report.checks.push_back({"foto perangkat lewat program", photoOk,
                           photoOk
                               ? "dimuat (" + std::to_string(photo) + " px) dari " + server.origin()
                               : "tidak dimuat (lebar " + std::to_string(photo) + ", " +
                                     std::to_string(photoHits) + " permintaan ke server)"});
}

}  // namespace

// An empty list counts as failed, so a run that recorded nothing cannot pass.
bool Report::passed() const {
  if (checks.empty()) return false;
  for (const Check& c : checks) {
    if (!c.ok) return false;
  }
  return true;
}

std::string Report::text() const {
  std::string out;
  for (const Check& c : checks) {
    // Both marks are six characters wide, which keeps the check names aligned.
    out += c.ok ? "OK    " : "GAGAL ";
    out += c.name;
    if (!c.detail.empty()) out += ": " + c.detail;
    out += '\n';
  }
  out += passed() ? "Uji mandiri berhasil.\n" : "Uji mandiri GAGAL.\n";
  return out;
}

// Blocks until the window has closed. A set-up step that fails adds a failed check and returns
// early. `limit` starts counting after the sync in the start-up hook, not at the call.
Report run(const WindowRunner& runWindow, std::chrono::seconds limit) {
  Report report;
  auto folder = makeTempFolder();
  if (!folder) {
    report.checks.push_back({"folder data sementara", false, folder.error().message});
    return report;
  }
  // Everything of this run lives in the temporary folder: settings, catalog, web-view profile.
  const std::optional<std::string> appdataBefore = getEnvUtf8("APPDATA");
  // settings::dataDir() looks at APPDATA first on every platform, so this one variable moves the
  // settings away from the user's own.
  setEnvUtf8("APPDATA", pathToUtf8(*folder));
  // Has to be called on each return from here on. A variable that was not set before is removed
  // again rather than left empty.
  auto cleanUp = [&] {
    if (appdataBefore) {
      setEnvUtf8("APPDATA", *appdataBefore);
    } else {
      unsetEnvUtf8("APPDATA");
    }
    std::error_code ec;
    fs::remove_all(*folder, ec);  // a web view that still holds a file leaves the folder
  };

  // Both paths serve the same picture; separate paths are what lets the counts tell a photo
  // fetched by the program from one the page loaded directly. The explicit length keeps the zero
  // bytes inside the PNG and drops the terminator that the literal adds.
  auto server = detail::LoopbackServer::start({
      {"/api/v1/sync/devices", {"application/json", catalogJson()}},
      {std::string(kPhotoPath), {"image/png", std::string(kPng, sizeof kPng - 1)}},
      {std::string(kDirectPath), {"image/png", std::string(kPng, sizeof kPng - 1)}},
  });
  if (!server) {
    report.checks.push_back({"server uji di 127.0.0.1", false, server.error().message});
    cleanUp();
    return report;
  }
  report.checks.push_back({"server uji di 127.0.0.1", true, (*server)->origin()});

  auto dir = settings::dataDir();
  auto loaded = dir ? settings::load(*dir) : settings::LoadResult{};
  // update() rewrites the file at once, so the server address is on disk before the App is
  // created.
  if (!loaded.store || !loaded.store->update([&](settings::Settings& s) {
        s.serverUrl = (*server)->origin();
        s.apiToken = "uji-mandiri";
      })) {
    report.checks.push_back({"pengaturan sementara", false, "tidak dapat ditulis"});
    cleanUp();
    return report;
  }
  loaded.store.reset();

  auto app = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
  shell::MethodTable methods = app::bindMethods(app);
  auto ex = std::make_shared<Exchange>();

  // Answers once start-up has signed in and synced (the page may load before that).
  const std::string directUrl = (*server)->origin() + std::string(kDirectPath);
  // `planAsked` is set before the wait, so a start-up that takes too long still counts as a page
  // that called the program. The wait releases the mutex, which lets the start-up hook set
  // `planned`.
  methods["SelfTestPlan"].handler = [ex, directUrl](std::string_view) -> Result<std::string> {
    std::unique_lock lock(ex->mu);
    ex->planAsked = true;
    if (!ex->cv.wait_for(lock, std::chrono::seconds(30), [&] { return ex->planned; })) {
      return fail("program belum siap");
    }
    std::string photo = "/photo/";
    // "uji/perangkat 1" gives "/photo/uji%2Fperangkat%201"; a bare slash would split the id into
    // two path segments. Just the two special characters in kDevice are handled, so another id may
    // need more.
    for (const char c : kDevice) {
      if (c == '/') {
        photo += "%2F";
      } else if (c == ' ') {
        photo += "%20";
      } else {
        photo += c;
      }
    }
    jsonio::Writer w;
    w.beginObject();
    w.field("direct_url", directUrl);  // the test server's own: the page must not load it
    w.field("photo_url", photo + "/0?v=uji");
    w.endObject();
    return w.take();
  };
  // The arguments are a JSON array with exactly one string, and that string is JSON text itself,
  // kept as it is until readPageReport parses it after the window has closed.
  methods["SelfTestResult"].handler = [ex](std::string_view args) -> Result<std::string> {
    auto doc = jsonio::parse(args);
    if (!doc || !doc->IsArray() || doc->Size() != 1 || !(*doc)[0].IsString()) {
      return fail("laporan tidak valid");
    }
    std::shared_ptr<shell::WindowControl> window;
    {
      std::lock_guard lock(ex->mu);
      ex->result = (*doc)[0].GetString();
      // Copied under the lock but used after it is released, so quit() never runs while this
      // thread holds the mutex.
      window = ex->window;
    }
    ex->cv.notify_all();
    if (window) window->quit();
    return std::string("null");
  };

  shell::WindowOptions options;
  app::bindPage(app, options);
  options.startFailureBox = false;  // the report says it
  options.webProfileFolder = pathToUtf8(*folder / "WebView2");
  shell::Hooks hooks = app::bindHooks(app);
  // Replaces the hook that bindHooks set, so it has to call app->startup itself. `methods` is
  // captured as a copy, taken after the two self-test methods were added.
  hooks.startup = [app, ex, methods, limit](std::shared_ptr<shell::WindowControl> window) {
    {
      std::lock_guard lock(ex->mu);
      ex->window = window;
    }
    app->startup(window);
    // Signed in after start-up (which would have locked a signed-in user), so the catalog and
    // its photos are open to the page.
    if (auto store = app->store()) {
      (void)store->update([](settings::Settings& s) { s.loggedInUser = std::string(kUser); });
    }
    // Goes through the same method table as the page. `planned` becomes true even when the sync
    // fails: the page then carries on and the error gets its own check, instead of the plan
    // waiting out its 30 seconds.
    auto synced = methods.at("Sync")("[]");
    {
      std::lock_guard lock(ex->mu);
      ex->planned = true;
      if (!synced) ex->syncError = synced.error().message;
    }
    ex->cv.notify_all();
    // A page that never reports must not keep the window open.
    std::thread([ex, window, limit] {
      // The thread is detached and may outlive run(), so it holds its own shared references and
      // captures nothing by reference. It ends on a report, on `over`, or by closing the window at
      // the limit.
      std::unique_lock lock(ex->mu);
      if (!ex->cv.wait_for(lock, limit, [&] { return ex->result.has_value() || ex->over; })) {
        lock.unlock();
        window->quit();
      }
    }).detach();
  };

  auto ran = runWindow(options, methods, hooks);
  {
    std::lock_guard lock(ex->mu);
    // Releases the time-limit thread when the window was closed without a report.
    ex->over = true;
    ex->cv.notify_all();
    // Without a window the page never ran, so the checks that depend on it are left out.
    if (!ran) {
      report.checks.push_back({"jendela dan web view", false, ran.error().message});
    } else {
      report.checks.push_back({"jendela dan web view", true, "terbuka"});
      report.checks.push_back({"halaman dimuat dan memanggil program", ex->planAsked,
                               ex->planAsked ? "ya" : "halaman tidak memanggil program"});
      report.checks.push_back({"sinkron katalog dari server uji", !ex->syncError,
                               ex->syncError ? *ex->syncError : "1 perangkat"});
      if (ex->result) {
        readPageReport(*ex->result, **server, report);
      } else {
        report.checks.push_back({"laporan halaman", false,
                                 "tidak datang dalam " + std::to_string(limit.count()) + " detik"});
      }
    }
  }
  // Joins the server's thread; this has to come after readPageReport, which still reads the
  // counts.
  server->reset();
  // A catalog a late sync installed is written before its folder goes, not into a new one.
  (void)app->flushCache();
  cleanUp();
  return report;
}

}  // namespace orvanlink::selftest
