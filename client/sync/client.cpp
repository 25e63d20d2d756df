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

std::string HTTPError::Error() const {
  std::string msg = "server " + std::to_string(Status);
  if (!Body.empty()) msg += ": " + Body;
  return msg;
}

Client Client::New(std::string_view baseURL, std::string_view token) {
  return New(baseURL, token, newTransport());
}

Client Client::New(std::string_view baseURL, std::string_view token,
                   std::shared_ptr<Transport> transport) {
  Client c;
  std::string_view base = trimSpace(baseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  c.BaseURL = std::string(base);
  c.Token = std::string(trimSpace(token));
  c.HTTP = std::move(transport);
  return c;
}

Result<void> Client::doRequest(const ContextPtr& ctx, std::string_view method,
                               std::string_view path, const BodyWriter& body,
                               const BodyReader& fill) const {
  if (BaseURL.empty()) return fail("URL server belum diatur");
  if (Token.empty()) return fail("API token belum diatur");

  Request req;
  req.method = std::string(method);
  req.url = BaseURL;
  req.url += path;
  req.ctx = ctx;
  if (body) {
    jsonio::Writer w;
    body(w);
    req.body = w.take();
  }
  req.headers.reserve(4);
  req.headers.emplace_back("Authorization", "Bearer " + Token);
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("X-Orvan-Agent", std::string(kAgent));
  if (req.body) req.headers.emplace_back("Content-Type", "application/json");

  auto resp = HTTP->roundTrip(req);
  if (!resp) {
    if (resp.error().kind == TransportError::Kind::Build) return fail(resp.error().error);
    return fail(wrap("tidak dapat menghubungi server: ", resp.error().error));
  }
  if (resp->status >= 200 && resp->status <= 299) {
    if (fill && !resp->body.empty()) {
      if (auto r = fill(resp->body); !r) {
        return fail(Error("respons server tidak valid: " + r.error().message));
      }
    }
    return {};
  }
  HTTPError he{resp->status, std::string(trimSpace(resp->body))};
  return fail(he.toError());
}

Result<models::SyncPayload> Client::SyncDevices(const ContextPtr& ctx) const {
  return SearchDevices(ctx, "");
}

Result<models::SyncPayload> Client::SearchDevices(const ContextPtr& ctx,
                                                  std::string_view query) const {
  const std::string_view q = trimSpace(query);
  std::string path(kSyncPath);
  if (!q.empty()) path += "?q=" + queryEscape(q);
  models::SyncPayload payload;
  auto r = doRequest(ctx, "GET", path, nullptr,
                     [&](std::string_view text) { return models::UnmarshalJSON(text, payload); });
  if (!r) return std::unexpected(r.error());
  return payload;
}

Result<void> Client::Verify(const ContextPtr& ctx, std::string_view username,
                            std::string_view password) const {
  return doRequest(
      ctx, "POST", kVerifyPath,
      [&](jsonio::Writer& w) {
        w.beginObject();
        w.field("password", password);
        w.field("username", username);
        w.endObject();
      },
      nullptr);
}

}  // namespace orvanlink::sync
