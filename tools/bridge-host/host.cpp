/*
 * Answers the page's HTTP requests: files, photos, the bridge script, method calls and the event
 * stream. install() puts the Host and Origin checks ahead of routing, then registers the routes.
 * Access is handed on in steps: a page visit with the one-time key gets a session cookie, the
 * cookie releases the shim, and the shim carries the token that calls, state and events ask for.
 * pageMu_ guards the key and session, which request threads share. The port must be set before
 * requests arrive, since the Host check, the Origin check and the cookie name are built from it.
 */
#include "host.hpp"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "orvanlink/common/hex.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/shell/page_bridge.hpp"
#include "orvanlink/shell/page_photo.hpp"
#include "orvanlink/shell/page_policy.hpp"

namespace orvanlink::bridgehost {

namespace {

constexpr std::string_view kPlaceholder = "__ORVANLINK_BRIDGE_TOKEN__";
// The address must stay the same as the shim route in install(). Without async or defer the
// browser runs this script before it parses on, so the bridge exists when later scripts start.
constexpr std::string_view kShimElement = "<script src=\"/__bridge/shim.js\"></script>";
// How often an idle event stream gets a comment line, so a dead peer is noticed.
constexpr std::chrono::seconds kKeepAlive{15};

bool sameText(std::string_view a, std::string_view b) {
  // Compares every byte whatever differs first, so the time taken says nothing about the token.
  if (a.size() != b.size()) return false;
  // Collects the differing bits of each byte pair and stays 0 only when all pairs match.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// 32 random bytes as hex: a one-time key, a cookie value.
std::string randomHex() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from what
  // it has.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: nothing safe to hand out
    got += static_cast<size_t>(n);
  }
  return hexOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The value of cookie `name` in the request's Cookie headers, or "".
std::string cookieValue(const httplib::Request& req, std::string_view name) {
  const size_t count = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view rest(header);
    // Looking for "b" in "a=1; b=2": the first round takes "a=1" and leaves " b=2", the second
    // trims the space and returns "2". The first match wins, and a value may itself contain '='
    // because only the first one splits the pair.
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        return std::string(pair.substr(eq + 1));
      }
    }
  }
  return "";
}

// Replaces the answer with {"error": text}. It returns nothing, so a void handler can leave with
// "return sendError(...)".
void sendError(httplib::Response& res, int status, std::string_view text) {
  jsonio::Writer w;
  w.beginObject();
  w.field("error", text);
  w.endObject();
  res.status = status;
  res.set_content(std::string(w.view()), "application/json");
}

// Goes by what follows the last dot, in lower case only: "app.js.map" counts as "map", while
// "LOGO.PNG" falls through to the generic type.
std::string_view contentType(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "application/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> readWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Characters outside the unreserved set become \xNN, so a quote or backslash in the token cannot
// end the JavaScript string: '"' turns into \x22.
std::string renderShim(std::string_view transportSource, std::string_view token,
                       const shell::MethodTable& methods) {
  std::string escaped;
  for (const unsigned char c : token) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      escaped += buf;
    }
  }
  std::string out(transportSource);
  // The search resumes behind the inserted text. A token that itself contained the placeholder
  // would otherwise be replaced again without end.
  for (size_t at = out.find(kPlaceholder); at != std::string::npos;
       at = out.find(kPlaceholder, at + escaped.size())) {
    out.replace(at, kPlaceholder.size(), escaped);
  }
  out += '\n';
  out += shell::bridgeScript(methods);
  return out;
}

std::string injectShim(std::string_view html) {
  // The first "<head" followed by '>' or white space opens the head; without one the script
  // goes first in the document so that it still runs before the page's own scripts.
  std::string lower(html);
  // Lower-casing byte by byte keeps the length, so an offset found in the copy is also valid in
  // html.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  size_t at = 0;
  while ((at = lower.find("<head", at)) != std::string::npos) {
    // Checking the character after "<head" keeps "<header>" from matching: there it is 'e', and
    // the search moves on.
    const size_t after = at + 5;
    if (after < lower.size() &&
        (lower[after] == '>' || std::isspace(static_cast<unsigned char>(lower[after])))) {
      const size_t close = lower.find('>', after);
      if (close == std::string::npos) break;
      std::string out(html.substr(0, close + 1));
      out += kShimElement;
      out += html.substr(close + 1);
      return out;
    }
    at = after;
  }
  return std::string(kShimElement) + std::string(html);
}

Host::Host(HostOptions opts, shell::MethodTable methods, std::shared_ptr<EventHub> hub,
           std::shared_ptr<HostWindow> ctx)
    : opts_(std::move(opts)),
      methods_(std::move(methods)),
      hub_(std::move(hub)),
      ctx_(std::move(ctx)),
      pageKey_(randomHex()) {
  auto src = readWhole(opts_.transportPath);
  // The shim is built once, so a later change to the transport file shows only in a new Host. If
  // the file can't be read, the shim holds just the bridge script.
  shim_ = renderShim(src ? *src : std::string(), opts_.token, methods_);
}

// Reads pageKey_ without pageMu_, which is why it has to be called before requests can reach
// admitPage(). Once the key is spent, nothing follows "k=".
std::string Host::pagePath() const {
  return "/?k=" + pageKey_;
}

std::string Host::baseUrl() const {
  return opts_.scheme + "://" + (opts_.name.empty() ? "127.0.0.1" : opts_.name) + ":" +
         std::to_string(opts_.port);
}

std::string Host::cookieName() const {
  // Cookies are kept per host name, not per port: the port keeps two hosts' apart.
  return "orvanlink_bridge_" + std::to_string(opts_.port);
}

void Host::admitPage(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_param("k")) return;
  // The lock covers both the comparison and the clearing, so of two simultaneous visits with the
  // same key only one is admitted.
  std::lock_guard lock(pageMu_);
  // The test for an empty key matters after the first visit: "/?k=" would otherwise equal the
  // spent key.
  if (pageKey_.empty() || !sameText(req.get_param_value("k"), pageKey_)) return;
  pageKey_.clear();
  pageSession_ = randomHex();
  res.set_header("Set-Cookie", cookieName() + "=" + pageSession_ +
                                   "; Path=/; HttpOnly; SameSite=Strict" +
                                   (opts_.scheme == "https" ? "; Secure" : ""));
}

bool Host::isAdmittedPage(const httplib::Request& req) {
  const std::string given = cookieValue(req, cookieName());
  std::lock_guard lock(pageMu_);
  // A request without the cookie yields "", which would equal the session value before any page
  // has been admitted; hence the test for empty.
  return !pageSession_.empty() && sameText(given, pageSession_);
}

bool Host::allowedOrigin(const httplib::Request& req) const {
  // Browsers leave Origin out of ordinary navigations and same-origin GETs, so its absence can't
  // be a reason to refuse. The Host check still applies.
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  const std::string port = std::to_string(opts_.port);
  if (!opts_.name.empty()) return origin == opts_.scheme + "://" + opts_.name + ":" + port;
  return origin == opts_.scheme + "://127.0.0.1:" + port ||
         origin == opts_.scheme + "://localhost:" + port;
}

bool Host::allowedHost(const httplib::Request& req) const {
  // A page of another site that renames itself to 127.0.0.1 (DNS rebinding) still sends its
  // own host name here.
  const std::string host = req.get_header_value("Host");
  const std::string port = std::to_string(opts_.port);
  // The comparison is exact and includes the port; a request without a Host header yields "" and
  // matches nothing.
  if (!opts_.name.empty()) return host == opts_.name + ":" + port;
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool Host::hasToken(const httplib::Request& req, bool queryToo) const {
  // When the header is present it alone decides: a wrong header is not made good by a right token
  // in the query.
  if (req.has_header("X-Bridge-Token")) {
    return sameText(req.get_header_value("X-Bridge-Token"), opts_.token);
  }
  if (queryToo && req.has_param("token")) {
    return sameText(req.get_param_value("token"), opts_.token);
  }
  return false;
}

void Host::serveFile(const httplib::Request& req, httplib::Response& res) const {
  std::string path = req.path;
  if (path.empty() || path == "/") path = "/index.html";
  // Only plain relative names below the root: no "..", no ".", no empty or odd segments.
  std::filesystem::path rel;
  std::string_view rest(path);
  // Relies on the path starting with '/', as the route pattern requires. "/js/app.js" is then
  // taken as "js" and "app.js".
  rest.remove_prefix(1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end after the backslash and miss the colon too.
    if (seg.empty() || seg == "." || seg == ".." ||
        seg.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) {
      res.status = 404;
      return;
    }
    rel /= std::string(seg);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const auto full = std::filesystem::path(opts_.root) / rel;
  std::error_code ec;
  // With the error_code overload, a missing or unreadable path comes back as false, not as an
  // exception.
  if (!std::filesystem::is_regular_file(full, ec)) {
    res.status = 404;
    return;
  }
  auto body = readWhole(full);
  if (!body) {
    res.status = 404;
    return;
  }
  // Optional hook, run on the request's thread once the file is in memory, so a 404 doesn't go
  // through it.
  if (opts_.beforePage) opts_.beforePage();
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy", shell::pagePolicy());
  // "/" was mapped to this name above, so both addresses of the page get the shim; other HTML
  // files go out unchanged.
  if (path == "/index.html") {
    res.set_content(injectShim(*body), "text/html; charset=utf-8");
  } else {
    res.set_content(std::move(*body), std::string(contentType(path)));
  }
}

void Host::install(httplib::Server& svr) {
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!allowedHost(req) || !allowedOrigin(req)) {
      sendError(res, 403, "asal permintaan ditolak");
      // The refused request's body is never read: over TLS, what is left of it spoils the
      // next request on a kept-alive connection (answered 400), so this one is the last.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The page's photos, as the window shells answer them (the request's thread may wait on the
  // server: the host's pool has threads to spare).
  svr.Get(R"(/photo/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Passes the request target as it was received, not the decoded path.
    shell::PageAnswer a = shell::answerPhotoRequest(req.target, opts_.photo);
    res.status = a.status;
    std::string type;
    // The type is held back for set_content, which sets that header itself. Content-Length is
    // dropped because the server works it out from the body; passing it on would send it twice.
    for (auto& [name, value] : a.headers) {
      if (name == "Content-Type")
        type = value;
      else if (name != "Content-Length")
        res.set_header(name, value);
    }
    res.set_content(std::move(a.body), type);
  });

  svr.Get("/__bridge/shim.js", [this](const httplib::Request& req, httplib::Response& res) {
    // The script holds the token: only the page admitted through the one-time address gets
    // it. (A browser's Sec-Fetch-Site is checked as well, but any other client can forge it.)
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site" || !isAdmittedPage(req)) {
      res.status = 403;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(shim_, "application/javascript; charset=utf-8");
  });

  svr.Get("/__bridge/state", [this](const httplib::Request& req, httplib::Response& res) {
    if (!hasToken(req)) return sendError(res, 401, "token bridge tidak valid");
    // One copy taken under the window's lock, so the window fields agree with each other. The
    // stream count comes from the hub separately.
    const WindowState st = ctx_->state();
    jsonio::Writer w;
    w.beginObject();
    w.field("maximise_calls", st.maximiseCalls);
    w.field("maximised", st.maximised);
    w.field("minimise_calls", st.minimiseCalls);
    w.field("minimised", st.minimised);
    w.field("quit", st.quitRequested);
    w.field("streams", static_cast<int64_t>(hub_->streams()));
    w.field("toggle_calls", st.toggleCalls);
    w.endObject();
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(w.view()), "application/json");
  });

  svr.Post(R"(/call/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!hasToken(req)) return sendError(res, 401, "token bridge tidak valid");
    const std::string name = req.matches[1];
    auto it = methods_.find(name);
    if (it == methods_.end()) return sendError(res, 404, "metode tidak dikenal: " + name);
    // The answer's body is made where the call ran: the request's thread then only sends it.
    auto wrap = [](Result<std::string> out) -> Result<std::string> {
      if (!out) return out;
      std::string body;
      // The wrapper adds 11 characters, 10 before the result and 1 after, so 12 spares a
      // reallocation. The result goes in unquoted and must already be JSON: true becomes
      // {"result":true}.
      body.reserve(out->size() + 12);
      body += "{\"result\":";
      body += *out;
      body += '}';
      return body;
    };
    std::promise<Result<std::string>> answered;
    // The future has to be taken before the promise moves into the callback, since a moved-from
    // promise has no shared state left.
    auto answer = answered.get_future();
    pool_.call(it->second, req.body,
               [answered = std::move(answered), wrap](Result<std::string> result) mutable {
                 answered.set_value(wrap(std::move(result)));
               });
    // Blocks until the callback has run. It also works when the pool runs the call at once,
    // because the future keeps a value set before get().
    Result<std::string> body = answer.get();
    res.set_header("Cache-Control", "no-store");
    // A method that fails is still answered with status 200; the caller tells the outcomes apart
    // by "error" or "result" in the body.
    if (!body) return sendError(res, 200, body.error().message);
    res.set_content(std::move(*body), "application/json");
  });

  svr.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!hasToken(req, true)) return sendError(res, 401, "token bridge tidak valid");
    // Registered before the greeting is written, so an event published right after the client sees
    // it is already queued here.
    auto stream = hub_->open();
    auto hub = hub_;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    auto greeted = std::make_shared<bool>(false);
    // The server calls the provider again and again until it ends the stream or a write fails.
    // Each call may wait for the whole keep-alive time, so an open stream occupies its worker
    // thread throughout.
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub, stream, greeted](size_t, httplib::DataSink& sink) {
          if (!*greeted) {
            // Sent at once, so a client knows the stream is registered before it acts.
            *greeted = true;
            static constexpr std::string_view kHello = ": connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          auto msg = hub->next(stream, kKeepAlive);
          // No value means the hub was shut down: done() finishes the chunked response properly,
          // so returning true is not a request for more.
          if (!msg) {
            sink.done();
            return true;
          }
          // An empty string is a time-out. A line that starts with ':' is a comment in the
          // event-stream format, so the page sees no event.
          if (msg->empty()) *msg = ": keep-alive\n\n";
          return sink.write(msg->data(), msg->size());
        },
        [hub, stream](bool) { hub->close(stream); });
  });

  // Handlers are tried in the order they were registered, so this catch-all has to stay last or it
  // would take the GET routes above.
  svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    serveFile(req, res);
    // Admission comes after the file has been served, so a visit that ends in 404 doesn't spend
    // the key. serveFile() sets a status only on failure, hence the test against 404 and not for
    // 200.
    if (res.status != 404 && (req.path == "/" || req.path == "/index.html")) admitPage(req, res);
  });
}

}  // namespace orvanlink::bridgehost
