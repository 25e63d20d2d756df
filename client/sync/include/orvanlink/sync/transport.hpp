#pragma once
// The HTTP transport behind the client: one call per exchange. Each platform supplies one
// implementation (libcurl on POSIX, WinHTTP on Windows).
//
// Every implementation: only an address with a clear origin (url_origin.hpp) that the
// platform's own URL parser reads as the same host and port, else a Build error before any
// connection; a 20-second limit on the whole exchange, server certificates always verified, no
// proxy (whatever the environment or the system sets), no redirect followed, no cookies, at most
// 4 idle connections kept per host, compressed responses accepted, the body read up to
// `maxBody` bytes (kMaxErrorBody for a status outside 200..299: only the start of an error page
// is ever shown; the rest is not read), and the exchange abandoned when the context is
// cancelled.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/sync/cancel_token.hpp"

namespace orvanlink::sync {

inline constexpr std::size_t kMaxBody = 33'554'432;  // 32 MiB
inline constexpr std::size_t kMaxErrorBody = 65'536;
inline constexpr long kTimeoutMs = 20'000;
inline constexpr int kMaxIdlePerHost = 4;

struct Request {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // none: no body at all
  CancelTokenPtr ctx;                                        // may be null
};

struct Response {
  int status = 0;
  std::string body;          // at most maxBody bytes (kMaxErrorBody outside 200..299)
  bool truncated = false;    // the body went on beyond that and was not read further
  std::string contentType;   // the Content-Type header as sent; "" without one
  std::string etag;          // the ETag header as sent; "" without one
  std::string lastModified;  // the Last-Modified header as sent; "" without one
};

struct TransportError {
  enum class Kind {
    Build,     // the request could not be built (address or method rejected): no exchange
    Exchange,  // connecting, TLS, sending, time-out, cancellation or a broken body
  };
  Kind kind = Kind::Exchange;
  Error error;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<Response, TransportError> roundTrip(const Request& req) = 0;
};

struct TransportOptions {
  long timeoutMs = kTimeoutMs;
  std::size_t maxBody = kMaxBody;
};

// The platform's transport. Idle connections live in one process-wide cache shared by every
// transport, so per-operation clients still reuse connections. Safe to use from several
// threads at once.
std::shared_ptr<Transport> newTransport(const TransportOptions& opts = {});

}  // namespace orvanlink::sync
