#pragma once
// The page's photo requests, one form for every host that serves the page: the page asks for
// "/photo/<device id>/<index>" at its own origin (the id percent-encoded, a query ignored), the
// host hands the reference to the program's PhotoSource off its UI thread, and answers with
// what photoAnswer makes of the result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/shell/page_policy.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::shell {

inline constexpr std::string_view kPhotoPath = "/photo/";

// At most this many photos are fetched at once per window; more wait in a queue of their own,
// so photos never hold up the page's bound-method calls.
inline constexpr std::size_t kPhotoWorkers = 4;
inline constexpr std::size_t kMaxQueuedPhotos = 256;

// Whether a request path (as it came, still percent-encoded, without the origin) is a photo
// request at all: such a path is answered by photoAnswer, never from the page files.
bool isPhotoPath(std::string_view rawPath);

// The photo a request path names: "/photo/<percent-encoded id>/<index>", with an optional
// "?query"; the id not empty and free of control characters, the index at most four digits.
// nullopt for anything else.
std::optional<PhotoRef> parsePhotoPath(std::string_view rawPath);

// What a host sends back for a photo request.
struct PageAnswer {
  int status = 200;
  std::string reason;   // "OK", "Not Found"
  PageHeaders headers;  // Content-Type first
  std::string body;
};

// The answer for a fetched photo, or 404 with a short plain text when it could not be had.
// A photo is answered with its image type, nosniff and a policy that lets nothing in it run,
// so an answer at the page's origin can never act as a page.
PageAnswer photoAnswer(Result<Photo> photo);

// The request's answer in one call: parsePhotoPath, then `source` (unset: not found).
PageAnswer answerPhotoRequest(std::string_view rawPath, const PhotoSource& source);

}  // namespace orvanlink::shell
