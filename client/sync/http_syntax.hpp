#pragma once
// What both transports check before anything is sent: a method or header name must be an
// HTTP token, a header value must not be able to start a new header line, and an address must
// have one clear origin (url_origin.hpp) that the transport's own URL parser reads too.

#include <string>
#include <string_view>

namespace orvanlink::sync::detail {

bool isToken(std::string_view s);
bool validHeaderValue(std::string_view v);

// The error text for an address refused for want of a clear origin: the address as written,
// control characters left out, and what a clear one looks like.
std::string unclearUrlText(std::string_view raw);

}  // namespace orvanlink::sync::detail
