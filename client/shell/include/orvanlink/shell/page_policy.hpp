#pragma once
// The page's Content-Security-Policy, one text for every host that serves the page: the page
// loads, connects and shows images only from itself (photos come through the program,
// page_photo.hpp) and data: URLs, so a photo address in the catalog cannot make the web view
// reach any other address.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanlink::shell {

// An answer's headers, in the order they are sent.
using PageHeaders = std::vector<std::pair<std::string, std::string>>;

std::string pagePolicy();

// The headers of a page file of `contentType` and `size` bytes: the type (text and JSON in
// UTF-8), its length, nosniff and the page policy.
PageHeaders pageFileHeaders(std::string_view contentType, std::size_t size);

}  // namespace orvanlink::shell
