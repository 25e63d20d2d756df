#include "catalog_store.hpp"

#include <zlib.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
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

std::string httpDate(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// An HTTP date (the IMF-fixdate form) as a time; nullopt for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char day[4] = {}, month[4] = {};
  std::tm tm{};
  const std::string s(text);
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &tm.tm_mday, month, &tm.tm_year,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 7) {
    return std::nullopt;
  }
  const size_t m = kMonths.find(month);
  if (m == std::string_view::npos || m % 3 != 0) return std::nullopt;
  tm.tm_mon = static_cast<int>(m / 3);
  tm.tm_year -= 1900;
  return ::timegm(&tm);
}

std::string quotedDigest(std::string_view body, std::string_view suffix) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (const char c : body) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return "\"" + std::string(buf) + std::string(suffix) + "\"";
}

}  // namespace

bool holdsVersion(std::string_view ifNoneMatch, std::string_view ifModifiedSince,
                  const Version& version) {
  if (!ifNoneMatch.empty()) {
    // A list of tags; the comparison is the weak one (a "W/" prefix does not count).
    while (!ifNoneMatch.empty()) {
      const size_t comma = ifNoneMatch.find(',');
      std::string_view tag = ifNoneMatch.substr(0, comma);
      while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
      while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
      if (tag.starts_with("W/")) tag.remove_prefix(2);
      if (tag == "*" || tag == version.etag || tag == version.gzipEtag) return true;
      if (comma == std::string_view::npos) break;
      ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;  // If-Modified-Since counts only without If-None-Match
  }
  if (ifModifiedSince.empty()) return false;
  const auto since = parseHttpDate(ifModifiedSince);
  return since && version.modified <= *since;
}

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
  const std::string etag = quotedDigest(full_, "");
  if (etag != version_.etag) {
    // Last-Modified follows the body, not the file: a rewrite with the same catalog keeps it,
    // and each change moves it on by at least a second (a client that sends only
    // If-Modified-Since must never miss a change made within the same second).
    version_.etag = etag;
    version_.gzipEtag = quotedDigest(full_, "-gz");
    version_.modified = std::max(st.st_mtim.tv_sec, version_.modified + 1);
    version_.lastModified = httpDate(version_.modified);
  }
  mtime_ = st.st_mtim.tv_sec;
  mtimeNs_ = st.st_mtim.tv_nsec;
  size_ = size;
  loaded_ = true;
  text_ = stampIsRecent(st.st_mtim) ? std::move(text) : std::string();
  return {};
}

Result<std::string> CatalogStore::body(std::string_view query, Version* version) {
  std::lock_guard lock(mu_);
  if (auto r = refreshLocked(); !r && !loaded_) return std::unexpected(r.error());
  if (version) *version = version_;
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

Result<std::string> CatalogStore::gzipBody(Version* version) {
  std::lock_guard lock(mu_);
  // Like body(): a catalog file that is broken for a moment keeps the last good catalog.
  if (auto r = refreshLocked(); !r && !loaded_) return std::unexpected(r.error());
  if (version) *version = version_;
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
