#pragma once
// The photos part of App: fetches a device's photo for the page, which asks for it at its own
// origin. The catalog names the address: any http or https address, a relative one on the
// configured server. Every photo is fetched without the API token (whichever host serves it),
// no redirect is followed, at most kMaxPhotoBytes are read, and only an image type is handed
// on. Recent photos are kept in memory, so cards drawn again while scrolling do not ask again.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvanlink/common/error.hpp"
#include "orvanlink/shell/shell.hpp"
#include "orvanlink/sync/transport.hpp"
#include "published.hpp"

namespace orvanlink::app::detail {

inline constexpr std::size_t kMaxPhotoBytes = 8u << 20;     // 8 MiB
inline constexpr std::size_t kPhotoCacheBytes = 32u << 20;  // the memory kept for photos
inline constexpr long kPhotoTimeoutMs = 15'000;

// The address a photo path names (as the page always resolved it: an absolute http or https
// address as it is, else joined to `serverUrl` without its trailing slashes), with spaces and
// non-ASCII bytes percent-encoded and the fragment dropped. An error for an empty path, a
// backslash (a Windows or network path) or control character, another scheme ("file:",
// "data:", a drive), and an address without a clear origin (urlOrigin).
Result<std::string> photoAddress(std::string_view serverUrl, std::string_view path);

// The normalised image type of a Content-Type (parameters, blanks and case ignored), or
// nullopt for anything but PNG, JPEG, GIF, WebP, AVIF, BMP, SVG and icons.
std::optional<std::string> photoContentType(std::string_view contentType);

class Photos {
 public:
  explicit Photos(const Published& pub)
      : pub_(pub),
        own_(sync::newTransport({.timeoutMs = kPhotoTimeoutMs, .maxBody = kMaxPhotoBytes})) {}

  // The photo at `path` (an entry of a device's photo list), from its address or the memory.
  Result<shell::Photo> get(std::string_view path);

 private:
  Result<shell::Photo> fetch(const std::string& address);
  std::shared_ptr<const shell::Photo> cached(const std::string& address);
  void keep(const std::string& address, std::shared_ptr<const shell::Photo> photo);

  const Published& pub_;
  // The platform's transport with the photo limits; connections are shared with every other.
  const std::shared_ptr<sync::Transport> own_;

  std::mutex mu_;                 // the memory below; never held across a fetch
  std::list<std::string> order_;  // most recently used first
  struct Kept {
    std::shared_ptr<const shell::Photo> photo;
    std::list<std::string>::iterator at;
  };
  std::unordered_map<std::string, Kept> kept_;
  std::size_t keptBytes_ = 0;
};

}  // namespace orvanlink::app::detail
