#pragma once
// Shared by the fuzz targets: a private temporary root with its own HOME, key file and
// APPDATA, so a fuzz run never touches the user's data or keyring, and a loud stop for a
// broken invariant (libFuzzer records the input as a crash).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzzsupport {

[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Creates <tmp>/orvanlink-fuzz-<pid>/ with home/ and appdata/ and points HOME, XDG_DATA_HOME
// and APPDATA there; the key is a file key (no Secret Service). Removed at exit.
inline std::filesystem::path privateRoot() {
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    const fs::path r = fs::temp_directory_path() / ("orvanlink-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(r);
    fs::create_directories(r / "home");
    fs::create_directories(r / "appdata");
    ::setenv("HOME", (r / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (r / "xdg").c_str(), 1);
    ::setenv("APPDATA", (r / "appdata").c_str(), 1);
    ::setenv("ORVANLINK_PROTECT_BACKEND", "file", 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("orvanlink-fuzz-" + std::to_string(::getpid())),
          ec);
    });
    return r;
  }();
  return root;
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzsupport
