#include "sync/client.hpp"

#include <utility>

namespace orvanlink::sync {

namespace {

// Length of a white-space code point at the front of `s` (0 when none): ASCII white space and
// the Unicode space characters a pasted address or token may carry.
std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (b(0)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    default:
      break;
  }
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const uint32_t cp = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    if ((b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000)) {
      return 3;
    }
  }
  return 0;
}

std::size_t spaceAtBack(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    if (spaceAtFront(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (std::size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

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
