#pragma once
// The page's Content-Security-Policy, one text for every host that serves the page: the page
// loads, connects and shows images only from itself (photos come through the program,
// page_photo.hpp) and data: URLs, so a photo address in the catalog cannot make the web view
// reach any other address.

#include <string>

namespace orvanlink::shell {

std::string pagePolicy();

}  // namespace orvanlink::shell
