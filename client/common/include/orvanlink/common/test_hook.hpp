#pragma once
// Test hooks: environment variables through which the test suite steers a development build
// (an extra trusted CA file, the key store's backend, reachability checks kept on this machine,
// the page's console on standard output). A release build (the build option ORVANLINK_RELEASE)
// reads none of them, and once stripped of its debug information does not even name them, so a
// shipped program takes from its environment only what the platform itself defines (the data
// folder's APPDATA / USERPROFILE, WINDIR, the search path, and what GTK, WebKitGTK and the key
// store read on Linux).

#include <optional>
#include <string>

#include "orvanlink/common/env.hpp"

namespace orvanlink {

#ifdef ORVANLINK_RELEASE
inline constexpr bool kTestHooks = false;
#else
inline constexpr bool kTestHooks = true;
#endif

// The hook's value, or nullopt when it is not set or this is a release build.
inline std::optional<std::string> testHook([[maybe_unused]] const char* name) {
  if constexpr (kTestHooks) {
    return getEnvUtf8(name);
  } else {
    return std::nullopt;
  }
}

// True when the hook is set to exactly "1".
inline bool testHookOn(const char* name) {
  return testHook(name).value_or("") == "1";
}

}  // namespace orvanlink
