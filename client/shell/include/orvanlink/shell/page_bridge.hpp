#pragma once
// The page side of the bridge as text: the script every shell injects before the page's own
// scripts run, the script that delivers one event, and the content types of the page files.

#include <string>
#include <string_view>

#include "orvanlink/shell/shell.hpp"

namespace orvanlink::shell {

// Origin of the embedded page; only documents under it get the bridge.
inline constexpr std::string_view kPageOrigin = "app://orvanlink/";

// Script message handler names the injected script posts to.
inline constexpr std::string_view kCallHandler = "orvanlink";
inline constexpr std::string_view kDragHandler = "orvanlinkDrag";

// The document-start script (bridge.js with the table's method names): defines the frozen
// `window.orvanlink` with `App.<Method>(...)` for every method of the table and
// `on(event, handler)`, and reports primary presses on the drag region (inside an element with
// the attribute `data-drag-region`, but not on or inside a button, input, select, link or an
// element with `data-no-drag`) to the drag handler.
//
// Under WebKitGTK a call posts "<Method>\n<JSON array of arguments>" and expects the JSON text
// of the result back as a string; bridge.js describes the other hosts' messages.
std::string bridgeScript(const MethodTable& methods);

// A script that hands one event to the page's listeners. Both texts travel as JS string
// literals and the payload is parsed in the page, so no text of either can become code.
std::string eventScript(std::string_view event, std::string_view dataJson);

// Content type for a page file path, by extension; "application/octet-stream" if unknown.
std::string_view contentTypeFor(std::string_view path);

}  // namespace orvanlink::shell
