#include "orvanlink/shell/page_photo.hpp"

#include "orvanlink/common/hex.hpp"

namespace orvanlink::shell {
namespace {

// Strict percent-decoding: a '%' not followed by two hex digits makes the whole text invalid.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexDigitValue(text[i + 1]);
    const int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

bool isPhotoPath(std::string_view rawPath) {
  return rawPath.starts_with(kPhotoPath);
}

std::optional<PhotoRef> parsePhotoPath(std::string_view rawPath) {
  if (!isPhotoPath(rawPath)) return std::nullopt;
  std::string_view rest = rawPath.substr(kPhotoPath.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view index = rest.substr(slash + 1);
  if (index.empty() || index.size() > 4) return std::nullopt;
  std::size_t n = 0;
  for (const char c : index) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  auto id = percentDecode(rest.substr(0, slash));
  if (!id || id->empty()) return std::nullopt;
  for (const char c : *id) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  return PhotoRef{std::move(*id), n};
}

PageAnswer photoAnswer(Result<Photo> photo) {
  PageAnswer a;
  if (!photo) {
    a.status = 404;
    a.reason = "Not Found";
    a.body = "foto tidak tersedia";
    a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  } else {
    a.reason = "OK";
    a.body = std::move(photo->bytes);
    a.headers.emplace_back("Content-Type", std::move(photo->contentType));
    // The address carries a version of the photo's path (the page adds it), so a kept copy is
    // the same picture; a changed path is a new address.
    a.headers.emplace_back("Cache-Control", "private, max-age=600");
  }
  a.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  a.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
  return a;
}

PageAnswer answerPhotoRequest(std::string_view rawPath, const PhotoSource& source) {
  auto ref = parsePhotoPath(rawPath);
  if (!ref) return photoAnswer(std::unexpected(Error("alamat foto tidak valid")));
  if (!source) return photoAnswer(std::unexpected(Error("foto tidak tersedia")));
  return photoAnswer(source(*ref));
}

}  // namespace orvanlink::shell
