#pragma once
// The secrets and the catalog of the fault tests: every text that must never reach a file in
// the clear carries "SECRET", so a test can look for that one marker in every file.

#include <string>
#include <string_view>

#include "orvanlink/models/models.hpp"

namespace faults {

inline constexpr std::string_view kSecretMarker = "SECRET";
inline constexpr const char* kTokenA = "tok-SECRET-a";
inline constexpr const char* kTokenB = "tok-SECRET-b";

// `devices` devices with two remotes each; `round` changes names and passwords, so every
// install writes a different file.
inline orvanlink::models::SyncPayload makeCatalog(int devices, int round) {
  using namespace orvanlink::models;
  SyncPayload p;
  p.syncedAt = "2024-06-15T09:30:00+07:00";
  p.devices.emplace();
  p.devices->reserve(static_cast<size_t>(devices));
  for (int i = 0; i < devices; ++i) {
    ServerDevice d;
    d.id = "dev-" + std::to_string(i);
    d.name = "Device " + std::to_string(i) + " r" + std::to_string(round);
    d.category = i % 2 ? "Kasir" : "Server";
    d.ipAddress = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    d.remotes.emplace();
    for (int j = 0; j < 2; ++j) {
      ServerRemote r;
      r.id = d.id + "-" + std::to_string(j);
      r.appType = j ? "VNC" : "AnyDesk";
      r.remoteId = std::to_string(100000000 + i);
      r.username = "admin";
      r.password = "pw-SECRET-" + std::to_string(i) + "-" + std::to_string(j) + "-r" +
                   std::to_string(round % 3);
      d.remotes->push_back(std::move(r));
    }
    p.devices->push_back(std::move(d));
  }
  return p;
}

}  // namespace faults
