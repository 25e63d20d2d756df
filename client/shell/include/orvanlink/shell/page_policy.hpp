#pragma once
// The page's Content-Security-Policy, one text for every host that serves the page: the page
// loads and connects only to itself, and shows images only from itself, data: URLs and the
// configured server, so a photo address in the catalog cannot make the computer reach any
// other address.

#include <optional>
#include <string>
#include <string_view>

namespace orvanlink::shell {

// "scheme://host[:port]" of an http or https URL, scheme and host in lower case, path, query
// and fragment dropped; nullopt for anything else: another scheme, user information, an empty
// or bad port (not 1..65535), a host name with other characters than letters, digits, '.' and
// '-', or an IPv6 literal with other characters than hex digits, ':' and '.'. Nothing else
// passes, so the result is safe to place in a policy as it is.
std::optional<std::string> urlOrigin(std::string_view url);

// The policy for a page whose photos come from `serverUrl`; without a usable origin, images
// come only from the page itself and data: URLs.
std::string pagePolicy(std::string_view serverUrl);

}  // namespace orvanlink::shell
