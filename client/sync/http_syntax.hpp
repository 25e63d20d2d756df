#pragma once
// What both transports check before anything is sent: a method or header name must be an
// HTTP token, and a header value must not be able to start a new header line.

#include <string_view>

namespace orvanlink::sync::detail {

bool isToken(std::string_view s);
bool validHeaderValue(std::string_view v);

}  // namespace orvanlink::sync::detail
