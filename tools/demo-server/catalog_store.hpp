#pragma once
// The demo server's catalog: read from a JSON file, re-read whenever the file changes, and
// searched on the server side.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/models/models.hpp"

namespace orvanlink::demo {

class CatalogStore {
 public:
  explicit CatalogStore(std::string path) : path_(std::move(path)) {}

  // The sync body: the whole catalog, or only the devices matching `query` (case-insensitive,
  // on name, category, location, notes, remote IDs and IP address). The last good catalog is
  // kept when the file becomes unreadable.
  Result<std::string> body(std::string_view query);

  // The whole catalog's body compressed with gzip, made once per catalog version: a real
  // catalog server caches it too, and compressing several megabytes on every five-second sync
  // would cost more than the transfer saves.
  Result<std::string> gzipBody();

 private:
  Result<void> refreshLocked();

  std::mutex mu_;
  std::string path_;
  bool loaded_ = false;
  std::time_t mtime_ = 0;
  long mtimeNs_ = 0;
  std::uintmax_t size_ = 0;
  // The file's text while its stamp is recent (each request compares it); empty once the stamp
  // is old enough to tell a change by itself (a valid catalog is never empty).
  std::string text_;
  models::SyncPayload payload_;
  std::string full_;
  std::string gzip_;  // gzip of full_, or empty until asked for
};

// Whether `d` matches `query` (already lower-cased ASCII).
bool deviceMatches(const models::ServerDevice& d, std::string_view lowerQuery);

}  // namespace orvanlink::demo
