#pragma once
// Client of the catalog server's API: catalog sync, server-side search and account check.
// Every request carries the bearer token and the agent header; every failure comes back as one
// Error whose text is the one the page shows.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/models/models.hpp"
#include "orvanlink/sync/body_digest.hpp"
#include "orvanlink/sync/cancel_token.hpp"
#include "orvanlink/sync/transport.hpp"

namespace orvanlink::sync {

inline constexpr std::string_view kAgent = "orvanlink-desktop/1.0";
inline constexpr std::string_view kSyncPath = "/api/v1/sync/devices";
inline constexpr std::string_view kVerifyPath = "/api/v1/auth/verify";

// Most characters of a server's answer an error message carries.
inline constexpr std::size_t kErrorBodyChars = 200;

// `prefix`, then ": " and the text of `body` on one line, when it has any: line breaks (also
// line and paragraph separators), spaces and tabs folded, each run into one space; control
// characters (C0, DEL, C1) and terminal control sequences dropped; invalid UTF-8 dropped; and
// at most kErrorBodyChars characters (never part of one).
std::string errorText(std::string_view prefix, std::string_view body);

// The error for a response outside 200..299. As an Error its code is the HTTP status.
struct HttpError {
  int status = 0;
  std::string body;  // as read (at most kMaxErrorBody bytes)

  // errorText("server %d", body): "server 500: the body on one line", or "server 500".
  std::string message() const;
  orvanlink::Error toError() const { return orvanlink::Error(message(), status); }
};

class Client {
 public:
  std::string baseUrl;                   // trimmed, without trailing "/"
  std::string token;                     // trimmed
  std::shared_ptr<Transport> transport;  // this client's transport

  // Server certificates are always verified; there is no switch to turn that off.
  Client(std::string_view url, std::string_view apiToken);
  // Same, with a given transport (tests, other platforms).
  Client(std::string_view url, std::string_view apiToken, std::shared_ptr<Transport> http);

  using BodyWriter = std::function<void(jsonio::Writer&)>;
  using BodyReader = std::function<Result<void>(std::string_view)>;

  // One request: `body` (when set) is sent as compact JSON, `fill` (when set) decodes a non-empty
  // 2xx body. Errors: "URL server belum diatur", "API token belum diatur", the transport's build
  // error unchanged, "tidak dapat menghubungi server: <cause>", HttpError (code = status),
  // "respons server tidak valid: <cause>".
  Result<void> doRequest(const CancelTokenPtr& ctx, std::string_view method, std::string_view path,
                         const BodyWriter& body, const BodyReader& fill) const;

  // GET /api/v1/sync/devices.
  Result<models::SyncPayload> syncDevices(const CancelTokenPtr& ctx) const;

  // A body's validators as the server gave them (either may be empty).
  struct Validators {
    std::string etag;          // ETag
    std::string lastModified;  // Last-Modified
    bool empty() const { return etag.empty() && lastModified.empty(); }
    bool operator==(const Validators&) const = default;
  };
  // The body a catalog came from: its digest, and its validators when the server sent any.
  struct KnownBody {
    BodyDigest digest{};
    Validators validators;
  };
  struct SyncAnswer {
    std::optional<models::SyncPayload> payload;  // empty: the known body, not decoded again
    BodyDigest digest{};    // of the body (the known one's for 304 Not Modified)
    Validators validators;  // of the body (the known one's for 304 Not Modified)
  };
  // The sync, asking only for a change of the `known` body: its validators go along as
  // If-None-Match / If-Modified-Since, and a 304 Not Modified answer is the known body again;
  // a body whose digest is the known one's is not decoded either. Without validators (a server
  // that sends none) every poll brings the whole body, as a plain sync does.
  Result<SyncAnswer> syncDevicesUnless(const CancelTokenPtr& ctx,
                                       const std::optional<KnownBody>& known) const;
  // GET /api/v1/sync/devices?q=<query> (the plain sync path when the trimmed query is empty).
  Result<models::SyncPayload> searchDevices(const CancelTokenPtr& ctx,
                                            std::string_view query) const;
  // POST /api/v1/auth/verify with {"password":..., "username":...}; any 2xx is success.
  Result<void> verify(const CancelTokenPtr& ctx, std::string_view username,
                      std::string_view password) const;
  // The same request, telling the server's refusal apart from having no answer: Refused for a
  // 401 or 403 answer; an error when no verdict came (no server setup, no connection, another
  // status).
  enum class Verdict { Accepted, Refused };
  Result<Verdict> checkPassword(const CancelTokenPtr& ctx, std::string_view username,
                                std::string_view password) const;

 private:
  // What a conditional request sends, and what its answer said.
  struct Conditional {
    Validators ifChanged;      // sent when not empty
    bool notModified = false;  // the answer was 304 Not Modified (a success then)
    Validators seen;           // the answer's own
  };
  // doRequest; `status` (when set) receives the status of an answer outside 200..299; with
  // `cond`, the request is conditional.
  Result<void> exchange(const CancelTokenPtr& ctx, std::string_view method, std::string_view path,
                        const BodyWriter& body, const BodyReader& fill, int* status,
                        Conditional* cond = nullptr) const;
  Result<void> verifyRequest(const CancelTokenPtr& ctx, std::string_view username,
                             std::string_view password, int* status) const;
};

// Escapes text as a form query component: space -> "+", unreserved bytes kept, others %XX.
std::string queryEscape(std::string_view s);

}  // namespace orvanlink::sync
