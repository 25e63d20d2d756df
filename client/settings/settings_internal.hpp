#pragma once
// Pieces shared by the files of the settings module; not part of its public API.

#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/settings/settings.hpp"

namespace orvanlink::settings::detail {

// Whether UTF-8 text is empty or only Unicode white space.
bool isBlank(std::string_view s);

// Decodes settings.json's text over `s` (which holds the defaults): only members present
// change it. The token is left as stored (possibly protected).
Result<void> decodeFile(std::string_view text, Settings& s);

}  // namespace orvanlink::settings::detail
