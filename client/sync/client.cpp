#include "orvanlink/sync/client.hpp"

#include "orvanlink/common/text.hpp"

#include <utility>

namespace orvanlink::sync {

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string HttpError::message() const {
  return errorText("server " + std::to_string(status), body);
}

Client::Client(std::string_view url, std::string_view apiToken)
    : Client(url, apiToken, newTransport()) {}

Client::Client(std::string_view url, std::string_view apiToken, std::shared_ptr<Transport> http)
    : token(trimSpace(apiToken)), transport(std::move(http)) {
  std::string_view base = trimSpace(url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  baseUrl = std::string(base);
}

Result<void> Client::doRequest(const CancelTokenPtr& ctx, std::string_view method,
                               std::string_view path, const BodyWriter& body,
                               const BodyReader& fill) const {
  return exchange(ctx, method, path, body, fill, nullptr);
}

Result<void> Client::exchange(const CancelTokenPtr& ctx, std::string_view method,
                              std::string_view path, const BodyWriter& body, const BodyReader& fill,
                              int* status, Conditional* cond) const {
  if (baseUrl.empty()) return fail("URL server belum diatur");
  if (token.empty()) return fail("API token belum diatur");

  Request req;
  req.method = std::string(method);
  req.url = baseUrl;
  req.url += path;
  req.ctx = ctx;
  if (body) {
    jsonio::Writer w;
    body(w);
    req.body = w.take();
  }
  req.headers.reserve(4);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("X-Orvan-Agent", std::string(kAgent));
  if (req.body) req.headers.emplace_back("Content-Type", "application/json");
  if (cond && !cond->ifChanged.etag.empty()) {
    req.headers.emplace_back("If-None-Match", cond->ifChanged.etag);
  }
  if (cond && !cond->ifChanged.lastModified.empty()) {
    req.headers.emplace_back("If-Modified-Since", cond->ifChanged.lastModified);
  }

  auto resp = transport->roundTrip(req);
  if (!resp) {
    if (resp.error().kind == TransportError::Kind::Build) return fail(resp.error().error);
    return fail(wrap("tidak dapat menghubungi server: ", resp.error().error));
  }
  if (cond) {
    cond->seen = Validators{std::move(resp->etag), std::move(resp->lastModified)};
    // Only an answer to a question asked: a 304 to an unconditional request is an error.
    if (resp->status == 304 && !cond->ifChanged.empty()) {
      cond->notModified = true;
      return {};
    }
  }
  if (resp->status >= 200 && resp->status <= 299) {
    if (fill && !resp->body.empty()) {
      if (auto r = fill(resp->body); !r) {
        return fail(Error("respons server tidak valid: " + r.error().message));
      }
    }
    return {};
  }
  if (status) *status = resp->status;
  HttpError he{resp->status, std::move(resp->body)};
  return fail(he.toError());
}

Result<models::SyncPayload> Client::syncDevices(const CancelTokenPtr& ctx) const {
  return searchDevices(ctx, "");
}

Result<Client::SyncAnswer> Client::syncDevicesUnless(const CancelTokenPtr& ctx,
                                                     const std::optional<KnownBody>& known) const {
  SyncAnswer answer;
  answer.digest = digestBody({});  // a 2xx answer without a body reads as an empty payload
  models::SyncPayload payload;
  Conditional cond;
  if (known) cond.ifChanged = known->validators;
  auto r = exchange(
      ctx, "GET", kSyncPath, nullptr,
      [&](std::string_view text) -> Result<void> {
        answer.digest = digestBody(text);
        if (known && known->digest == answer.digest) return {};
        return models::readJson(text, payload);
      },
      nullptr, &cond);
  if (!r) return std::unexpected(r.error());
  if (cond.notModified) {
    answer.digest = known->digest;
    answer.validators = known->validators;
    return answer;
  }
  answer.validators = std::move(cond.seen);
  if (!known || known->digest != answer.digest) answer.payload = std::move(payload);
  return answer;
}

Result<models::SyncPayload> Client::searchDevices(const CancelTokenPtr& ctx,
                                                  std::string_view query) const {
  const std::string_view q = trimSpace(query);
  std::string path(kSyncPath);
  if (!q.empty()) path += "?q=" + queryEscape(q);
  models::SyncPayload payload;
  auto r = doRequest(ctx, "GET", path, nullptr,
                     [&](std::string_view text) { return models::readJson(text, payload); });
  if (!r) return std::unexpected(r.error());
  return payload;
}

Result<void> Client::verify(const CancelTokenPtr& ctx, std::string_view username,
                            std::string_view password) const {
  return verifyRequest(ctx, username, password, nullptr);
}

Result<Client::Verdict> Client::checkPassword(const CancelTokenPtr& ctx, std::string_view username,
                                              std::string_view password) const {
  int status = 0;
  auto r = verifyRequest(ctx, username, password, &status);
  if (r) return Verdict::Accepted;
  if (status == 401 || status == 403) return Verdict::Refused;
  return std::unexpected(r.error());
}

Result<void> Client::verifyRequest(const CancelTokenPtr& ctx, std::string_view username,
                                   std::string_view password, int* status) const {
  return exchange(
      ctx, "POST", kVerifyPath,
      [&](jsonio::Writer& w) {
        w.beginObject();
        w.field("password", password);
        w.field("username", username);
        w.endObject();
      },
      nullptr, status);
}

}  // namespace orvanlink::sync
