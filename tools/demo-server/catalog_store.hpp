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

// The validators of the whole catalog's body: a strong ETag (a digest of the body, so equal
// bodies have equal tags across restarts; the gzip form has its own), and the time the body
// last changed.
struct Version {
  std::string etag;      // "\"<16 hex digits>\""
  std::string gzipEtag;  // "\"<16 hex digits>-gz\""
  std::time_t modified = 0;
  std::string lastModified;  // `modified` as an HTTP date
};

// Whether a request's If-None-Match (or, without one, its If-Modified-Since) says the client
// holds this version: the answer is then 304 Not Modified.
bool holdsVersion(std::string_view ifNoneMatch, std::string_view ifModifiedSince,
                  const Version& version);

class CatalogStore {
 public:
  explicit CatalogStore(std::string path) : path_(std::move(path)) {}

  // The sync body: the whole catalog, or only the devices matching `query` (case-insensitive,
  // on name, category, location, notes, remote IDs and IP address). The last good catalog is
  // kept when the file becomes unreadable. `version` (when given) receives the whole body's
  // validators, read together with the body.
  Result<std::string> body(std::string_view query, Version* version = nullptr);

  // The whole catalog's body compressed with gzip, made once per catalog version: a real
  // catalog server caches it too, and compressing several megabytes on every five-second sync
  // would cost more than the transfer saves.
  Result<std::string> gzipBody(Version* version = nullptr);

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
  Version version_;   // of full_
  std::string gzip_;  // gzip of full_, or empty until asked for
};

// Whether `d` matches `query` (already lower-cased ASCII).
bool deviceMatches(const models::ServerDevice& d, std::string_view lowerQuery);

}  // namespace orvanlink::demo
