// The self-test (`orvanlink-selftest`) on the Win32 shell, with a stand-in web view
// (webview_standin.hpp) in place of the runtime. The rest is real: the window and its message
// loop, the bridge, the page files, the program's start-up, sign-in and sync over WinHTTP, its
// photo path and the test's own catalog server on 127.0.0.1.
//
// The stand-in plays the page (selftest.js) as a strict browser would: it starts once the page
// is opened, calls through the bridge only when the bridge script offers the method, reads the
// policy from the page file's response, loads an image only where that policy's img-src allows
// it, and takes an image's width from the PNG header it received. So a report passes only when
// the program really did its part.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvanlink/common/env.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/selftest/selftest.hpp"
#include "orvanlink/sync/transport.hpp"
#include "webview_standin.hpp"

namespace {

const std::string kPageOrigin = [] {
  std::string o = toUtf8(detail::kWebOrigin);
  o.pop_back();  // the origin has no trailing slash
  return o;
}();

// The width in a PNG's header (IHDR), or -1 when the bytes are no PNG.
int64_t pngWidth(std::string_view png) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 24 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR") return -1;
  int64_t width = 0;
  for (size_t i = 16; i < 20; ++i) width = width * 256 + static_cast<unsigned char>(png[i]);
  return width;
}

std::string originOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  return std::string(url.substr(0, url.find('/', scheme + 3)));
}

// Whether a page on the page's origin may load the image at `url` (absolute) under `policy`:
// img-src, else default-src; 'self', '*', scheme sources and whole origins are understood, and a
// policy without either directive allows everything.
bool imageAllowed(std::string_view policy, std::string_view url) {
  std::optional<std::vector<std::string>> img, fallback;
  while (!policy.empty()) {
    const size_t end = policy.find(';');
    std::string_view directive = policy.substr(0, end);
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    std::vector<std::string> words;
    while (!directive.empty()) {
      const size_t start = directive.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      directive.remove_prefix(start);
      const size_t stop = directive.find(' ');
      words.emplace_back(directive.substr(0, stop));
      directive = stop == std::string_view::npos ? std::string_view() : directive.substr(stop);
    }
    if (words.empty()) continue;
    const std::string name = words.front();
    words.erase(words.begin());
    if (name == "img-src" && !img) img = words;
    if (name == "default-src" && !fallback) fallback = words;
  }
  const auto& sources = img ? img : fallback;
  if (!sources) return true;
  const std::string origin = originOf(url);
  for (const std::string& s : *sources) {
    if (s == "'self'" && origin == kPageOrigin) return true;
    if (s == "*" && (url.starts_with("http://") || url.starts_with("https://"))) return true;
    if (s.ends_with(':') && url.starts_with(s)) return true;
    if (!origin.empty() && s == origin) return true;
  }
  return false;
}

enum class PhotoAsked { AsPlanned, WrongDevice };

// The page's side of the self-test, from its own thread; everything it does to the web view
// happens on the window's thread, as the runtime raises its events there.
class StrictPage {
 public:
  StrictPage(StandIn& web, const bool& closed, PhotoAsked asked)
      : web_(web), rec_(web.rec), closed_(closed), asked_(asked) {}

  void play() {
    std::wstring document;
    if (!rec_.waitFor([&] { return closed_ || !rec_.navigated.empty(); }, 30s)) return;
    {
      std::lock_guard lock(rec_.mu);
      if (closed_) return;
      document = rec_.navigated;
      // The bridge runs in the document only when it was registered before the page opened; the
      // page calls the self-test only when the bridge offers it.
      if (!rec_.scriptAdded || rec_.script.find(L"\"SelfTestPlan\"") == std::wstring::npos) {
        return;
      }
    }
    hwnd_ = web_.env->parent_;
    subclassWindow(hwnd_);
    const Response page = request(hwnd_, web_.view, document);
    if (page.status != 200 || !headerOf(page, "Content-Type").starts_with("text/html")) return;
    document_ = document;

    jsonio::Writer report;
    report.beginObject();
    auto plan = call("SelfTestPlan", "[]");
    if (!plan) {
      report.field("error", plan.error().message);
    } else if (auto doc = jsonio::parse(*plan); !doc || !doc->IsObject()) {
      report.field("error", "rencana tidak terbaca: " + *plan);
    } else {
      std::string directUrl, photoUrl;
      (void)jsonio::readString(*doc, "direct_url", directUrl);
      (void)jsonio::readString(*doc, "photo_url", photoUrl);
      const Response index = request(hwnd_, web_.view, toWide(kPageOrigin + "/index.html"));
      policy_ = headerOf(index, "Content-Security-Policy");
      if (policy_ == "<none>") policy_.clear();
      report.field("policy", policy_);
      report.field("direct", imageWidth(directUrl));
      if (asked_ == PhotoAsked::WrongDevice) photoUrl = otherDevice(photoUrl);
      report.field("photo", imageWidth(photoUrl));
    }
    report.endObject();
    jsonio::Writer args;
    args.beginArray();
    args.string(report.take());
    args.endArray();
    (void)call("SelfTestResult", args.take());
  }

 private:
  // A bridge call as the bridge script makes it on WebView2, and its answer.
  Result<std::string> call(std::string_view method, const std::string& argsJson) {
    const int64_t id = ++lastId_;
    pageMessage(
        hwnd_, web_.view, document_,
        toWide("call\n" + std::to_string(id) + "\n" + std::string(method) + "\n" + argsJson));
    std::optional<Result<std::string>> answer;
    rec_.waitFor(
        [&] {
          for (const std::string& text : rec_.posted) {
            auto doc = jsonio::parse(text);
            int64_t got = -1;
            if (!doc || !doc->IsObject() || !jsonio::readInt64(*doc, "id", got) || got != id) {
              continue;
            }
            std::string result, error;
            if (jsonio::readString(*doc, "error", error) && !error.empty()) {
              answer = fail(error);
            } else if (jsonio::readString(*doc, "result", result)) {
              answer = result;
            }
            return true;
          }
          return closed_;
        },
        45s);
    if (!answer) return fail("tidak dijawab");
    return *answer;
  }

  // What an <img> with this address shows: its natural width, or -1 when it does not load.
  int64_t imageWidth(std::string_view src) {
    std::string url(src);
    if (url.starts_with("/")) url = kPageOrigin + url;
    if (!imageAllowed(policy_, url)) return -1;  // refused before any request goes out
    if (originOf(url) == kPageOrigin) {
      const PhotoRequest sent = startRequest(hwnd_, web_.view, toWide(url));
      if (sent.log->taken) sent.log->waitCompleted(30s);
      std::lock_guard lock(sent.log->mu);
      const Response& r = sent.log->response;
      if (!sent.log->responsePut || r.status != 200 ||
          !headerOf(r, "Content-Type").starts_with("image/")) {
        return -1;
      }
      return pngWidth(r.body);
    }
    if (!url.starts_with("http://") && !url.starts_with("https://")) return -1;
    auto got = sync::newTransport()->roundTrip({"GET", url, {}, std::nullopt, nullptr});
    if (!got || got->status != 200 || !got->contentType.starts_with("image/")) return -1;
    return pngWidth(got->body);
  }

  // The same photo of a device the catalog does not have.
  static std::string otherDevice(std::string url) {
    const size_t start = url.find("/photo/") + 7;
    return url.replace(start, url.find('/', start) - start, "tidak-ada");
  }

  StandIn& web_;
  Recorded& rec_;
  const bool& closed_;  // under rec_.mu
  const PhotoAsked asked_;
  HWND hwnd_ = nullptr;
  std::wstring document_;
  std::string policy_;
  int64_t lastId_ = 0;
};

struct SelfTestRun {
  selftest::Report report;
  std::wstring profile;  // the folder the web view was given
};

SelfTestRun runSelfTest(PhotoAsked asked) {
  StandIn web;
  SelfTestRun out;
  auto runner = [&](const WindowOptions& options, const MethodTable& methods,
                    const Hooks& hooks) -> Result<void> {
    bool closed = false;
    std::thread page([&] { StrictPage(web, closed, asked).play(); });
    auto ran = detail::runShell(options, methods, hooks, web.factory());
    out.profile = web.rec.profileFolder;
    {
      std::lock_guard lock(web.rec.mu);
      closed = true;
    }
    web.rec.changed.notify_all();
    page.join();
    return ran;
  };
  out.report = selftest::run(runner, 60s);
  return out;
}

const selftest::Check* findCheck(const selftest::Report& report, std::string_view name) {
  for (const auto& c : report.checks) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Every check holds: the window, the page calling the program, the sync, the policy as the page
// received it, the other server's image refused before a request went out (the report counts
// them) and the photo, 4 px wide, through the program. The web view's profile and the program's
// data lived in a temporary folder, which is gone afterwards (the stand-in's browser process
// holds the profile until it has ended after the window closed), and APPDATA is as it was.
TEST(SelfTest, PassesWithAStrictPage) {
  const auto appdataBefore = getEnvUtf8("APPDATA");
  const SelfTestRun run = runSelfTest(PhotoAsked::AsPlanned);
  const std::string text = run.report.text();
  EXPECT_TRUE(run.report.passed()) << text;
  EXPECT_EQ(run.report.checks.size(), 7u) << text;
  for (const auto& c : run.report.checks) EXPECT_TRUE(c.ok) << c.name << ": " << c.detail;
  const auto* photo = findCheck(run.report, "foto perangkat lewat program");
  ASSERT_NE(photo, nullptr) << text;
  EXPECT_TRUE(photo->detail.starts_with("dimuat (4 px)")) << photo->detail;

  const std::filesystem::path profile(run.profile);
  EXPECT_EQ(profile.filename().wstring(), L"WebView2") << toUtf8(run.profile);
  EXPECT_TRUE(profile.parent_path().filename().wstring().starts_with(L"orvanlink-self-test-"))
      << toUtf8(run.profile);
  EXPECT_FALSE(std::filesystem::exists(profile.parent_path())) << toUtf8(run.profile);
  EXPECT_EQ(getEnvUtf8("APPDATA"), appdataBefore);
}

// The page asks for a photo the program has not got: the photo check fails and so does the
// report, while the other checks still hold. A report does not pass by itself.
TEST(SelfTest, AMissingPhotoFailsTheReport) {
  const SelfTestRun run = runSelfTest(PhotoAsked::WrongDevice);
  const std::string text = run.report.text();
  EXPECT_FALSE(run.report.passed()) << text;
  EXPECT_TRUE(text.ends_with("Uji mandiri GAGAL.\n")) << text;
  for (const auto& c : run.report.checks) {
    EXPECT_EQ(c.ok, c.name != "foto perangkat lewat program") << c.name << ": " << c.detail;
  }
  const auto* photo = findCheck(run.report, "foto perangkat lewat program");
  ASSERT_NE(photo, nullptr) << text;
  EXPECT_EQ(photo->detail, "tidak dimuat (lebar -1, 0 permintaan ke server)");
}

}  // namespace
