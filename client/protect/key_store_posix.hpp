#pragma once
// Where the per-user key of the protected form lives on Linux: the Secret Service, or a 0600
// key file in a 0700 folder under $XDG_DATA_HOME (never inside the data folder).

#include <array>
#include <string>
#include <string_view>

#include <libsecret/secret.h>

#include "orvanlink/common/error.hpp"

namespace orvanlink::protect::detail {

inline constexpr size_t kKeySize = 32;
using Key = std::array<unsigned char, kKeySize>;

// The keyring item: schema name and its one attribute.
inline constexpr const char* kSecretSchemaName = "org.orvanlink.Launcher.ProtectKey";
inline constexpr const char* kSecretAttribute = "purpose";
inline constexpr const char* kSecretAttributeValue = "protected-form";
// The schema of that item.
const SecretSchema* secretSchema();

inline constexpr std::string_view kSourceSecretService = "secret-service";
inline constexpr std::string_view kSourceFile = "file";

// Error code when the keyring holds a key that could not be read (locked, unlock refused).
// Such a key is never replaced, and the failure is kept for the rest of the process.
inline constexpr int kKeyUnreadable = 1001;

struct LoadedKey {
  Key key{};
  std::string source;  // kSourceSecretService or kSourceFile
};

// Finds the user's key or makes one. `skipSecretService` is set (and then honoured) when the
// Secret Service failed once, so a process does not wait on a dead service again and again.
Result<LoadedKey> loadOrCreateKey(bool& skipSecretService);

// True when the keyring holds our item at all, readable or not.
Result<bool> secretItemExists();

// $XDG_DATA_HOME/orvanlink-keys/key, or ~/.local/share/orvanlink-keys/key.
Result<std::string> keyFilePath();

}  // namespace orvanlink::protect::detail
