#include "orvanlink/shell/page_policy.hpp"

namespace orvanlink::shell {
std::string pagePolicy() {
  // Photos come through the program at the page's own origin (page_photo.hpp), so images need
  // no other origin either. Frames are refused outright besides: every frame of a web view can
  // post to the bridge, and not every web view says which frame a message came from.
  return "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'";
}

PageHeaders pageFileHeaders(std::string_view contentType, std::size_t size) {
  std::string type(contentType);
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  return {
      {"Content-Type", std::move(type)},
      {"Content-Length", std::to_string(size)},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", pagePolicy()},
  };
}

}  // namespace orvanlink::shell
