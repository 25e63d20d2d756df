// libcurl transport. Easy handles are kept in a process-wide pool per scheme/host/port; each
// handle keeps at most one live connection, and at most kMaxIdlePerHost handles wait idle per
// host, so no host ever has more idle connections than that.

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cert_problem.hpp"
#include "http_syntax.hpp"
#include "orvanlink/common/test_hook.hpp"
#include "orvanlink/common/url_origin.hpp"
#include "orvanlink/sync/transport.hpp"

namespace orvanlink::sync {

namespace {

constexpr std::string_view kCancelled = "permintaan dibatalkan";

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class HandlePool {
 public:
  CURL* take(const std::string& host) {
    {
      std::lock_guard lock(mu_);
      auto it = idle_.find(host);
      if (it != idle_.end() && !it->second.empty()) {
        CURL* h = it->second.back();
        it->second.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give(const std::string& host, CURL* h) {
    {
      std::lock_guard lock(mu_);
      auto& list = idle_[host];
      if (list.size() < static_cast<std::size_t>(kMaxIdlePerHost)) {
        list.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<CURL*>> idle_;
};

// Never destroyed: handles may still be in use by detached work when the process exits.
HandlePool& pool() {
  static HandlePool* p = new HandlePool;
  return *p;
}

using detail::isToken;
using detail::validHeaderValue;

struct UrlParts {
  std::string url;   // normalised full address
  std::string name;  // the host as written in the address, lower case
  std::string host;  // scheme://host:port, the pool key
};

// What a refused certificate means, from OpenSSL's verification result (the TLS library
// Debian's libcurl uses). A name that does not match is found by curl itself after OpenSSL
// accepted the chain; it then marks the result as unspecified and says so in its message
// ("... target host name ...").
std::optional<detail::CertProblem> certProblem(long verifyResult, std::string_view message) {
  using detail::CertProblem;
  switch (verifyResult) {
    case 0:   // X509_V_OK
    case 1:   // X509_V_ERR_UNSPECIFIED
    case 50:  // X509_V_ERR_APPLICATION_VERIFICATION
      return message.find("target host name") != std::string_view::npos
                 ? std::optional(CertProblem::NameMismatch)
                 : std::nullopt;
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
      return CertProblem::UnknownAuthority;
    case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return CertProblem::Expired;
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
      return CertProblem::NameMismatch;
    default:
      return std::nullopt;
  }
}

// Whether two hosts in lower case are the same; libcurl writes an IPv6 literal in its shortest
// form, so those are compared as addresses.
bool sameHost(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!a.starts_with('[') || !b.starts_with('[') || !a.ends_with(']') || !b.ends_with(']')) {
    return false;
  }
  in6_addr x{}, y{};
  return ::inet_pton(AF_INET6, a.substr(1, a.size() - 2).c_str(), &x) == 1 &&
         ::inet_pton(AF_INET6, b.substr(1, b.size() - 2).c_str(), &y) == 1 &&
         std::memcmp(&x, &y, sizeof x) == 0;
}

std::expected<UrlParts, Error> parseUrl(const std::string& raw) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::unexpected(Error("URL tidak valid: kehabisan memori"));
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, raw.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(Error("URL tidak valid \"" + raw + "\": " + curl_url_strerror(rc)));
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* s = nullptr;
    if (curl_url_get(u.get(), which, &s, flags) != CURLUE_OK || s == nullptr) return {};
    std::string out(s);
    curl_free(s);
    return out;
  };
  UrlParts p;
  const std::string scheme = part(CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(
        Error("URL tidak valid \"" + raw + "\": skema \"" + scheme + "\" tidak didukung"));
  }
  p.url = part(CURLUPART_URL, 0);
  p.name = part(CURLUPART_HOST, 0);
  std::ranges::transform(p.name, p.name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.host = scheme + "://" + p.name + ":" + port;
  // The program decides by the address's origin (which host gets the token, which photo is
  // whose); libcurl must connect to that very host and port, or nothing is sent.
  const auto origin = parseOrigin(raw);
  if (!origin || origin->scheme != scheme || !sameHost(origin->host, p.name) ||
      std::to_string(origin->port) != port) {
    return std::unexpected(Error(detail::unclearUrlText(raw)));
  }
  return p;
}

struct Exchange {
  Response resp;
  std::size_t limit = kMaxBody;
  const CancelToken* ctx = nullptr;
  CURL* handle = nullptr;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  std::string& body = ex->resp.body;
  // The status is known before the first byte of the body arrives.
  long status = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
  const size_t limit =
      (status >= 200 && status <= 299) ? ex->limit : std::min(ex->limit, kMaxErrorBody);
  if (body.empty()) {
    // A declared length (of the body as sent: a compressed one grows past it) saves copying
    // the body over and over as it grows; never more than the limit.
    curl_off_t declared = -1;
    if (curl_easy_getinfo(ex->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared > 0) {
      body.reserve(std::min(static_cast<size_t>(declared), limit));
    }
  }
  const size_t room = body.size() < limit ? limit - body.size() : 0;
  if (len <= room) {
    body.append(data, len);
    return len;
  }
  // Past the limit: keep what fits and stop reading (returning short ends the transfer).
  body.append(data, room);
  ex->resp.truncated = true;
  return room;
}

// A header of the final response (not of a redirect or a 100 Continue before it); "" without.
std::string lastHeader(CURL* h, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr ||
      header->value == nullptr) {
    return {};
  }
  return header->value;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return (ex->ctx != nullptr && ex->ctx->cancelled()) ? 1 : 0;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions opts) : opts_(opts) { initCurlOnce(); }

  std::expected<Response, TransportError> roundTrip(const Request& req) override {
    using Kind = TransportError::Kind;
    auto failed = [](Kind k, std::string msg) {
      return std::unexpected(TransportError{k, Error(std::move(msg))});
    };

    const std::string method = req.method.empty() ? "GET" : req.method;
    if (!isToken(method)) return failed(Kind::Build, "metode tidak valid: \"" + method + "\"");
    auto url = parseUrl(req.url);
    if (!url) return std::unexpected(TransportError{Kind::Build, url.error()});
    for (const auto& [name, value] : req.headers) {
      if (!isToken(name) || !validHeaderValue(value)) {
        return failed(Kind::Exchange, "nilai header tidak valid untuk \"" + name + "\"");
      }
    }
    if (req.ctx && req.ctx->cancelled()) return failed(Kind::Exchange, std::string(kCancelled));

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    if (req.body) headers = curl_slist_append(headers, "Expect:");

    CURL* h = pool().take(url->host);
    if (h == nullptr) {
      curl_slist_free_all(headers);
      return failed(Kind::Exchange, "libcurl tidak dapat dimulai");
    }
    curl_easy_reset(h);

    Exchange ex;
    ex.limit = opts_.maxBody;
    ex.ctx = req.ctx.get();
    ex.handle = h;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url->url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Always straight to the address's own host: libcurl would otherwise take a proxy from
    // http_proxy, https_proxy or all_proxy by itself. A redirect is an answer, never followed,
    // so a request goes to no other host than the one its address names.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, opts_.timeoutMs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Tests of a development build can trust their own CA file (a company CA belongs in the
    // system's store); verification itself cannot be turned off.
    if (auto ca = testHook("ORVANLINK_CA_FILE"); ca && !ca->empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
    }
    // Compressed answers cut a catalog's transfer several-fold. Only gzip and deflate are
    // offered: a server compressing a large catalog with brotli at its slowest quality (as
    // cpp-httplib does) needs longer than the whole-exchange limit.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    if (method == "GET" && !req.body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !req.body) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (req.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
      }
      if (method != "POST" || !req.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long verifyResult = 0;
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    const char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
      ex.resp.contentType = type;
    }
    ex.resp.etag = lastHeader(h, "ETag");
    ex.resp.lastModified = lastHeader(h, "Last-Modified");
    // Drop every pointer into this call's memory before the handle goes back to the pool.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    pool().give(url->host, h);
    curl_slist_free_all(headers);

    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && ex.resp.truncated)) {
      ex.resp.status = static_cast<int>(status);
      return std::move(ex.resp);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && req.ctx && req.ctx->cancelled()) {
      return failed(Kind::Exchange, std::string(kCancelled));
    }
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
      if (auto problem = certProblem(verifyResult, errbuf)) {
        return failed(Kind::Exchange, detail::certProblemText(*problem, url->name));
      }
    }
    std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return failed(Kind::Exchange, std::move(msg));
  }

 private:
  TransportOptions opts_;
};

}  // namespace

std::shared_ptr<Transport> newTransport(const TransportOptions& opts) {
  return std::make_shared<CurlTransport>(opts);
}

}  // namespace orvanlink::sync
