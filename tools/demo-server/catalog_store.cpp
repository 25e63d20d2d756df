#include "catalog_store.hpp"

#include <zlib.h>

#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace orvanlink::demo {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view hay, std::string_view lowerNeedle) {
  return lower(hay).find(lowerNeedle) != std::string::npos;
}

std::string isoUTC(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file system stamps a change with a clock that may tick far more coarsely than its
// nanosecond field suggests (a few milliseconds, or two seconds on some). Until a file's stamp
// is safely older than that, a second write of the same length can leave stamp and size as they
// were, so only the text itself tells whether it changed.
bool stampIsRecent(const timespec& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - stamp.tv_sec <= 2;
}

}  // namespace

bool deviceMatches(const models::ServerDevice& d, std::string_view q) {
  if (contains(d.name, q) || contains(d.category, q) || contains(d.location, q) ||
      contains(d.notes, q) || contains(d.ipAddress, q)) {
    return true;
  }
  if (d.remotes) {
    for (const auto& r : *d.remotes) {
      if (contains(r.remoteId, q)) return true;
    }
  }
  return false;
}

Result<void> CatalogStore::refreshLocked() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    return fail("katalog tidak dapat dibaca: " + path_);
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  const bool sameStamp =
      loaded_ && st.st_mtim.tv_sec == mtime_ && st.st_mtim.tv_nsec == mtimeNs_ && size == size_;
  if (sameStamp && text_.empty()) return {};
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in) return fail("katalog tidak dapat dibaca: " + path_);
  std::string text = std::move(ss).str();
  if (sameStamp && text == text_) {
    if (!stampIsRecent(st.st_mtim)) text_ = std::string();
    return {};
  }
  auto p = models::parseSyncPayload(text);
  if (!p) return fail("katalog tidak valid: " + p.error().message);
  if (p->syncedAt.empty()) p->syncedAt = isoUTC(st.st_mtim.tv_sec);
  payload_ = std::move(*p);
  full_ = models::toJson(payload_);
  gzip_.clear();
  mtime_ = st.st_mtim.tv_sec;
  mtimeNs_ = st.st_mtim.tv_nsec;
  size_ = size;
  loaded_ = true;
  text_ = stampIsRecent(st.st_mtim) ? std::move(text) : std::string();
  return {};
}

Result<std::string> CatalogStore::body(std::string_view query) {
  std::lock_guard lock(mu_);
  if (auto r = refreshLocked(); !r && !loaded_) return std::unexpected(r.error());
  if (query.empty()) return full_;
  const std::string q = lower(query);
  models::SyncPayload found;
  found.syncedAt = payload_.syncedAt;
  found.categories = payload_.categories;
  found.locations = payload_.locations;
  found.devices.emplace();
  if (payload_.devices) {
    for (const auto& d : *payload_.devices) {
      if (deviceMatches(d, q)) found.devices->push_back(d);
    }
  }
  return models::toJson(found);
}

}  // namespace orvanlink::demo

namespace orvanlink::demo {

Result<std::string> CatalogStore::gzipBody() {
  std::lock_guard lock(mu_);
  // Like body(): a catalog file that is broken for a moment keeps the last good catalog.
  if (auto r = refreshLocked(); !r && !loaded_) return std::unexpected(r.error());
  if (!gzip_.empty()) return gzip_;
  z_stream zs{};
  // 15 window bits + 16: a gzip wrapper rather than a bare zlib stream.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return fail("gzip tidak dapat dimulai");
  }
  std::string out(deflateBound(&zs, full_.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(full_.data());
  zs.avail_in = static_cast<uInt>(full_.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("gzip gagal");
  gzip_ = std::move(out);
  return gzip_;
}

}  // namespace orvanlink::demo
