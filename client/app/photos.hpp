#pragma once
// The photos part of App: fetches a device's photo from the configured catalog server for the
// page, which asks for it at its own origin. Only the server's own origin is ever asked (a
// photo address in the catalog cannot make this computer reach another host), without the
// API token, up to kMaxPhotoBytes, and only an image type is handed on. Recent photos are kept
// in memory, so cards drawn again while scrolling do not ask the server again.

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

// The address a photo path names on `serverUrl` (as the page always resolved it: an absolute
// http or https address as it is, else joined to the server address without its trailing
// slashes), with spaces and non-ASCII bytes percent-encoded. An error for an empty path, a
// control character, another scheme, or an address on any origin but the server's.
Result<std::string> photoAddress(std::string_view serverUrl, std::string_view path);

// The normalised image type of a Content-Type (parameters, blanks and case ignored), or
// nullopt for anything but PNG, JPEG, GIF, WebP, AVIF, BMP, SVG and icons.
std::optional<std::string> photoContentType(std::string_view contentType);

class Photos {
 public:
  explicit Photos(const Published& pub)
      : pub_(pub),
        own_(sync::newTransport({.timeoutMs = kPhotoTimeoutMs, .maxBody = kMaxPhotoBytes})) {}

  // The photo at `path` (an entry of a device's photo list), from the configured server or
  // the memory.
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
