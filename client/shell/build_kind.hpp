#pragma once
// The build's kind, fixed when the shell is compiled, for both windows: a release (the build
// option ORVANLINK_RELEASE) leaves out everything that opens the page to whoever sits at the
// keyboard: the web inspector, the context menu, the developer tools and the browser's keys.

namespace orvanlink::shell::detail {

#ifdef ORVANLINK_RELEASE
inline constexpr bool kRelease = true;
#else
inline constexpr bool kRelease = false;
#endif

}  // namespace orvanlink::shell::detail
