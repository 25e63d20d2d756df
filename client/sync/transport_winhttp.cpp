// WinHTTP transport. One process-wide session holds WinHTTP's own connection cache, so
// per-operation clients still reuse connections. Each exchange runs synchronously on a worker
// thread; the caller waits for it until the whole-exchange limit passes or the context is
// cancelled, then returns at once. The worker alone owns the handles: it stops at its next
// step (a blocked call ends at its own time limit) and closes them itself, so no handle is
// closed while a call may still use it, and no call ever reaches a handle value that WinHTTP
// has since given to another request.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cert_problem.hpp"
#include "http_syntax.hpp"
#include "orvanlink/common/url_origin.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/sync/transport.hpp"

namespace orvanlink::sync {

namespace {

constexpr std::string_view kCancelled = "permintaan dibatalkan";
constexpr std::string_view kTimedOut = "waktu permintaan habis";

using detail::isToken;
using detail::validHeaderValue;

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET x) : h(x) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET release() { return std::exchange(h, nullptr); }
  ~InternetHandle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

HMODULE winhttpModule() {
  return ::GetModuleHandleW(L"winhttp.dll");
}

std::string errorText(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return std::string(kTimedOut);
  return windowsErrorText(code, winhttpModule()) + " (WinHTTP " + std::to_string(code) + ")";
}

// The one session. It never goes through a proxy, whatever Windows has configured (netsh
// winhttp, automatic detection, a configuration script): every request goes straight to the
// host its address names.
HINTERNET session() {
  static HINTERNET s = [] {
    HINTERNET h = ::WinHttpOpen(L"OrvanLink", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    if (h != nullptr) {
      // Compressed answers are accepted and unpacked where this WinHTTP can; an older one
      // simply does not ask for them.
      DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_ALL;
      ::WinHttpSetOption(h, WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof(decompress));
    }
    return h;
  }();
  return s;
}

struct UrlParts {
  bool secure = false;
  std::string name;  // the host as written, lower case (for messages)
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

std::expected<UrlParts, Error> parseUrl(const std::string& raw) {
  auto bad = [&](std::string why) {
    return std::unexpected(Error("URL tidak valid \"" + raw + "\": " + std::move(why)));
  };
  for (unsigned char c : raw) {
    if (c <= 0x20 || c == 0x7f) return bad("berisi spasi atau karakter kontrol");
  }
  std::wstring wide = toWide(raw);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof(uc);
  uc.dwSchemeLength = static_cast<DWORD>(-1);
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  uc.dwUrlPathLength = static_cast<DWORD>(-1);
  uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  uc.dwUserNameLength = static_cast<DWORD>(-1);
  uc.dwPasswordLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &uc)) {
    return bad(errorText(::GetLastError()));
  }
  UrlParts p;
  if (uc.nScheme == INTERNET_SCHEME_HTTPS) {
    p.secure = true;
  } else if (uc.nScheme != INTERNET_SCHEME_HTTP) {
    return bad("skema \"" + toUtf8(std::wstring_view(uc.lpszScheme, uc.dwSchemeLength)) +
               "\" tidak didukung");
  }
  if (uc.dwHostNameLength == 0) return bad("host kosong");
  p.host.assign(uc.lpszHostName, uc.dwHostNameLength);
  p.name = toUtf8(p.host);
  for (char& c : p.name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // WinHTTP gives an IPv6 literal without its brackets.
  if (p.name.find(':') != std::string::npos) p.name = "[" + p.name + "]";
  p.port = uc.nPort;
  // The program decides by the address's origin (which host gets the token, which photo is
  // whose); WinHTTP must connect to that very host and port, or nothing is sent.
  const auto origin = parseOrigin(raw);
  if (!origin || origin->scheme != (p.secure ? "https" : "http") || origin->host != p.name ||
      origin->port != p.port || uc.dwUserNameLength != 0 || uc.dwPasswordLength != 0) {
    return std::unexpected(Error(detail::unclearUrlText(raw)));
  }
  p.object.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
  if (p.object.empty()) p.object = L"/";
  p.object.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  // A fragment never goes to the server.
  if (auto hash = p.object.find(L'#'); hash != std::wstring::npos) p.object.resize(hash);
  return p;
}

// One exchange, run on a worker thread so that the caller can give up on it at the deadline or
// on cancellation at once, whatever the blocked WinHTTP call does. Shared by the caller and the
// worker; the handles are closed with the last reference, which is the worker's whenever the
// caller gave up first.
struct Job {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> abandoned{false};
  DWORD err = ERROR_SUCCESS;
  DWORD secureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
  Response resp;
  HINTERNET conn = nullptr;
  HINTERNET request = nullptr;
  std::wstring headers;
  std::optional<std::string> body;
  std::size_t maxBody = kMaxBody;

  ~Job() {
    if (request != nullptr) ::WinHttpCloseHandle(request);
    if (conn != nullptr) ::WinHttpCloseHandle(conn);
  }
};

// Keeps the flags WinHTTP reports for a refused certificate (its error code alone may only say
// "secure failure").
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLen) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      infoLen < sizeof(DWORD)) {
    return;
  }
  reinterpret_cast<Job*>(context)->secureFailure = *static_cast<const DWORD*>(info);
}

}  // namespace

std::optional<detail::CertProblem> detail::winHttpCertProblem(unsigned long err,
                                                              unsigned long secureFailureFlags) {
  using detail::CertProblem;
  if (err == ERROR_WINHTTP_SECURE_INVALID_CA) return CertProblem::UnknownAuthority;
  if (err == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) return CertProblem::NameMismatch;
  if (err == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) return CertProblem::Expired;
  if (err != ERROR_WINHTTP_SECURE_FAILURE) return std::nullopt;
  if (secureFailureFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return CertProblem::UnknownAuthority;
  }
  if (secureFailureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return CertProblem::NameMismatch;
  }
  if (secureFailureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return CertProblem::Expired;
  }
  return std::nullopt;
}

namespace {

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(TransportOptions opts) : opts_(opts) {}

  std::expected<Response, TransportError> roundTrip(const Request& req) override {
    using Kind = TransportError::Kind;
    auto failed = [](Kind k, std::string msg, int code = 0) {
      return std::unexpected(TransportError{k, Error(std::move(msg), code)});
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(opts_.timeoutMs);

    const std::string method = req.method.empty() ? "GET" : req.method;
    if (!isToken(method)) return failed(Kind::Build, "metode tidak valid: \"" + method + "\"");
    auto url = parseUrl(req.url);
    if (!url) return std::unexpected(TransportError{Kind::Build, url.error()});
    std::wstring headers;
    for (const auto& [name, value] : req.headers) {
      if (!isToken(name) || !validHeaderValue(value)) {
        return failed(Kind::Exchange, "nilai header tidak valid untuk \"" + name + "\"");
      }
      headers += toWide(name + ": " + value + "\r\n");
    }
    if (req.body && req.body->size() > 0xffffffffu) {
      return failed(Kind::Build, "isi permintaan terlalu besar");
    }
    if (req.ctx && req.ctx->cancelled()) return failed(Kind::Exchange, std::string(kCancelled));

    HINTERNET s = session();
    if (s == nullptr)
      return failed(Kind::Exchange, "WinHTTP tidak dapat dimulai: " + errorText(::GetLastError()));
    InternetHandle conn(::WinHttpConnect(s, url->host.c_str(), url->port, 0));
    if (conn.h == nullptr) {
      const DWORD err = ::GetLastError();
      return failed(Kind::Build, "URL tidak valid \"" + req.url + "\": " + errorText(err),
                    static_cast<int>(err));
    }
    // The address is sent as the client built it (its query is escaped already).
    const DWORD openFlags = (url->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                            WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    HINTERNET request =
        ::WinHttpOpenRequest(conn.h, toWide(method).c_str(), url->object.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, openFlags);
    if (request == nullptr) {
      const DWORD err = ::GetLastError();
      return failed(Kind::Build, "permintaan tidak dapat dibuat: " + errorText(err),
                    static_cast<int>(err));
    }
    // No cookies are kept or sent, and a redirect is an answer, never followed: a token meant
    // for one server is not carried to another.
    DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    // Each step's own limit is the whole limit; the watcher enforces the whole one.
    const int stepMs = static_cast<int>(std::min<long>(opts_.timeoutMs, 0x7fffffff));
    ::WinHttpSetTimeouts(request, stepMs, stepMs, stepMs, stepMs);

    auto job = std::make_shared<Job>();
    job->conn = conn.release();
    job->request = request;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(job.get());
    ::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
    ::WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    job->headers = std::move(headers);
    job->body = req.body;
    job->maxBody = opts_.maxBody;
    try {
      std::thread([job] {
        const DWORD err = exchange(*job);
        std::lock_guard l(job->mu);
        job->err = err;
        job->done = true;
        job->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      job->err = exchange(*job);
      job->done = true;
    }

    std::unique_lock l(job->mu);
    std::string_view gaveUp;
    while (!job->done) {
      if (req.ctx && req.ctx->cancelled()) {
        gaveUp = kCancelled;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        gaveUp = kTimedOut;
        break;
      }
      // The context has no notification of its own: look at it every few milliseconds.
      job->cv.wait_until(l, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
    if (!gaveUp.empty()) {
      // The worker stops at its next step and closes the handles with its reference.
      job->abandoned = true;
      return failed(Kind::Exchange, std::string(gaveUp));
    }
    if (job->err != ERROR_SUCCESS) {
      if (req.ctx && req.ctx->cancelled()) return failed(Kind::Exchange, std::string(kCancelled));
      if (auto problem = detail::winHttpCertProblem(job->err, job->secureFailure)) {
        return failed(Kind::Exchange, detail::certProblemText(*problem, url->name),
                      static_cast<int>(job->err));
      }
      return failed(Kind::Exchange, errorText(job->err), static_cast<int>(job->err));
    }
    return std::move(job->resp);
  }

 private:
  // Sends the request and reads the answer; returns the first failing call's error. Stops
  // before its next call once the caller gave up.
  static DWORD exchange(Job& job) {
    HINTERNET request = job.request;
    const std::wstring& headers = job.headers;
    Response& resp = job.resp;
    LPVOID body = WINHTTP_NO_REQUEST_DATA;
    DWORD bodyLen = 0;
    if (job.body) {
      body = job.body->data();
      bodyLen = static_cast<DWORD>(job.body->size());
    }
    if (!::WinHttpSendRequest(request,
                              headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()), body, bodyLen, bodyLen, 0)) {
      return ::GetLastError();
    }
    if (job.abandoned) return ERROR_OPERATION_ABORTED;
    if (!::WinHttpReceiveResponse(request, nullptr)) return ::GetLastError();
    if (job.abandoned) return ERROR_OPERATION_ABORTED;

    DWORD status = 0, size = sizeof(status);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return ::GetLastError();
    }
    resp.status = static_cast<int>(status);
    resp.contentType = textHeader(request, WINHTTP_QUERY_CONTENT_TYPE);
    resp.etag = textHeader(request, WINHTTP_QUERY_ETAG);
    resp.lastModified = textHeader(request, WINHTTP_QUERY_LAST_MODIFIED);
    // Only the start of an error page is ever shown.
    const size_t limit =
        (status >= 200 && status <= 299) ? job.maxBody : std::min(job.maxBody, kMaxErrorBody);

    char buf[65536];
    for (;;) {
      if (job.abandoned) return ERROR_OPERATION_ABORTED;
      DWORD got = 0;
      if (!::WinHttpReadData(request, buf, sizeof buf, &got)) return ::GetLastError();
      if (got == 0) break;
      const size_t room = limit - resp.body.size();
      if (got > room) {
        // Past the limit: keep what fits and read no further; closing the request drops the
        // connection with the rest unread.
        resp.body.append(buf, room);
        resp.truncated = true;
        break;
      }
      resp.body.append(buf, got);
    }
    return ERROR_SUCCESS;
  }

  // A header's text; "" when the answer has none.
  static std::string textHeader(HINTERNET request, DWORD query) {
    wchar_t value[512] = {};
    DWORD size = sizeof value;
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    return toUtf8(std::wstring_view(value, size / sizeof(wchar_t)));
  }

  TransportOptions opts_;
};

}  // namespace

std::shared_ptr<Transport> newTransport(const TransportOptions& opts) {
  return std::make_shared<WinHttpTransport>(opts);
}

}  // namespace orvanlink::sync
