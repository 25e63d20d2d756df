#include "orvanlink/shell/page_bridge.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "orvanlink/jsonio/jsonio.hpp"

namespace orvanlink::shell {

namespace detail {
// The text of bridge.js, embedded at build time (cmake/EmbedText.cmake).
std::string_view bridgeSource();
}  // namespace detail

namespace {

// A JSON string literal is also a JS string literal; U+2028/U+2029 are escaped as well so
// the text stays valid for older script engines.
std::string jsString(std::string_view text) {
  jsonio::Writer w;
  w.string(text);
  std::string out = w.take();
  std::string safe;
  safe.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    safe += out[i];
  }
  return safe;
}

// Where the bound methods' names go in bridge.js.
constexpr std::string_view kMethodsPlaceholder = "__ORVANLINK_METHODS__";

}  // namespace

std::string bridgeScript(const MethodTable& methods) {
  jsonio::Writer names;
  names.beginArray();
  for (const auto& entry : methods) names.string(entry.first);
  names.endArray();
  std::string script(detail::bridgeSource());
  const size_t at = script.find(kMethodsPlaceholder);
  if (at != std::string::npos) script.replace(at, kMethodsPlaceholder.size(), names.view());
  return script;
}

std::string eventScript(std::string_view event, std::string_view dataJson) {
  std::string script = "window.__orvanlinkDeliver && window.__orvanlinkDeliver(";
  script += jsString(event);
  script += ", ";
  script += jsString(dataJson);
  script += ");";
  return script;
}

std::string_view contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  std::ranges::transform(ext, ext.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvanlink::shell
