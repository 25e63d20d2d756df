#include "photos.hpp"

#include <array>
#include <cctype>

#include "orvanlink/common/url_origin.hpp"

namespace orvanlink::app::detail {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Whether a path begins with a scheme ("file:", "data:", "C:" of a drive), as an address's
// first segment would be read.
bool hasScheme(std::string_view path) {
  const size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (std::isalpha(static_cast<unsigned char>(path[0])) == 0) return false;
  for (const char c : path.substr(0, colon)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> photoAddress(std::string_view serverUrl, std::string_view path) {
  if (path.empty()) return fail("foto tanpa alamat");
  // A Windows path (a share, a drive) is no address, and a browser reads '\' as '/' where the
  // transports send it as it is: no photo is fetched from an address two readers take apart
  // differently.
  if (path.find('\\') != std::string_view::npos) return fail("alamat foto tidak valid");
  std::string joined;
  if (startsWithNoCase(path, "http:") || startsWithNoCase(path, "https:")) {
    joined = path;
  } else if (hasScheme(path)) {
    return fail("alamat foto tidak valid");
  } else {
    std::string_view base = serverUrl;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty()) return fail("server URL belum diatur");
    joined = std::string(base) + (path.starts_with('/') ? "" : "/") + std::string(path);
  }
  std::string address;
  address.reserve(joined.size());
  for (const char ch : joined) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7f) return fail("alamat foto tidak valid");
    if (b == ' ' || b >= 0x80) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      address += '%';
      address += kDigits[b >> 4];
      address += kDigits[b & 0xF];
    } else {
      address += ch;
    }
  }
  address = address.substr(0, address.find('#'));
  if (!urlOrigin(address)) return fail("alamat foto tidak valid");
  return address;
}

std::optional<std::string> photoContentType(std::string_view contentType) {
  std::string type;
  for (const char c : contentType.substr(0, contentType.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // SVG is an image type like the others here: in an <img> no script of it runs, and the
  // answer's own policy (page_photo.hpp) sandboxes it should it ever be opened as a document.
  static constexpr std::array<std::string_view, 9> kImages = {
      "image/png",     "image/jpeg",   "image/gif",
      "image/webp",    "image/avif",   "image/bmp",
      "image/svg+xml", "image/x-icon", "image/vnd.microsoft.icon"};
  for (const std::string_view ok : kImages) {
    if (type == ok) return type;
  }
  return std::nullopt;
}

Result<shell::Photo> Photos::get(std::string_view path) {
  auto address = photoAddress(pub_.settings().serverUrl, path);
  if (!address) return std::unexpected(address.error());
  if (auto kept = cached(*address)) return *kept;
  auto photo = fetch(*address);
  if (!photo) return photo;
  auto shared = std::make_shared<const shell::Photo>(std::move(*photo));
  keep(*address, shared);
  return *shared;
}

Result<shell::Photo> Photos::fetch(const std::string& address) {
  // A transport set for the whole App (hosts, measurements) serves photos too; the platform's
  // own gets the photo limits. Connections are shared either way.
  std::shared_ptr<sync::Transport> transport = pub_.transport();
  if (!transport) transport = own_;
  // Photos are public: no token, no cookies, no referrer.
  sync::Request req{.method = "GET",
                    .url = address,
                    .headers = {{"Accept", "image/avif,image/webp,image/png,image/*;q=0.8"}},
                    .body = std::nullopt,
                    .ctx = pub_.requests()};
  auto resp = transport->roundTrip(req);
  if (!resp) return std::unexpected(resp.error().error);
  // Neither transport follows a redirect: a 3xx is refused here like any answer but 200, so the
  // catalog's address is the only one asked.
  if (resp->status != 200) return fail("server " + std::to_string(resp->status) + " untuk foto");
  if (resp->truncated || resp->body.size() > kMaxPhotoBytes) {
    return fail("foto lebih besar dari " + std::to_string(kMaxPhotoBytes >> 20) + " MB");
  }
  auto type = photoContentType(resp->contentType);
  if (!type) return fail("bukan gambar: \"" + resp->contentType.substr(0, 60) + "\"");
  return shell::Photo{std::move(*type), std::move(resp->body)};
}

std::shared_ptr<const shell::Photo> Photos::cached(const std::string& address) {
  std::lock_guard lock(mu_);
  const auto it = kept_.find(address);
  if (it == kept_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.at);
  return it->second.photo;
}

void Photos::keep(const std::string& address, std::shared_ptr<const shell::Photo> photo) {
  const std::size_t size = photo->bytes.size();
  if (size > kPhotoCacheBytes) return;
  std::lock_guard lock(mu_);
  if (kept_.contains(address)) return;  // fetched twice at once: the first copy stays
  while (!order_.empty() && keptBytes_ + size > kPhotoCacheBytes) {
    const auto last = kept_.find(order_.back());
    keptBytes_ -= last->second.photo->bytes.size();
    kept_.erase(last);
    order_.pop_back();
  }
  order_.push_front(address);
  kept_.emplace(address, Kept{std::move(photo), order_.begin()});
  keptBytes_ += size;
}

}  // namespace orvanlink::app::detail
