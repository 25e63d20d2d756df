// cache.json: the last catalog, carried from one run to the next, with every password in
// protected form. Written whole through a .tmp file and a rename, so a crash mid-write leaves
// the previous catalog readable instead of a file that no longer decodes. One writer thread
// per store writes it after the sync that installed the catalog has answered.

#include <filesystem>
#include <system_error>

#include "catalog_delta.hpp"
#include "catalog_store.hpp"
#include "clock.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/fileio/fileio.hpp"
#include "orvanlink/protect/protect.hpp"

namespace orvanlink::app::detail {

namespace {

// The largest cache.json read. A 10,000-device catalog writes about 11 MB, and the 32 MiB a
// sync body may hold writes about 50 MB; a larger file was not written by us and is ignored
// like a damaged one (the next sync brings the catalog back).
constexpr std::size_t kMaxCacheBytes = 128u << 20;

std::string sealKey(const models::ServerDevice& d, const models::ServerRemote& r) {
  std::string k;
  k.reserve(d.id.size() + r.id.size() + r.password.size() + 2);
  k += d.id;
  k += '\x1f';
  k += r.id;
  k += '\x1f';
  k += r.password;
  return k;
}

bool hasPassword(const models::ServerDevice& d) {
  if (!d.remotes) return false;
  for (const auto& r : *d.remotes) {
    if (!r.password.empty()) return true;
  }
  return false;
}

}  // namespace

std::string CatalogStore::cachePath() const {
  return pub_.dataFile(kCacheFile);
}

CatalogStore::~CatalogStore() {
  std::optional<CacheJob> unwritten;
  {
    std::unique_lock lock(writeMu_);
    const auto until = closeBy_.value_or(std::chrono::steady_clock::now() + kCacheFlushWait);
    writeCv_.wait_until(lock, until, [&] { return writesIdleLocked(); });
    // Out of time (a disk that hangs): the file keeps the catalog written last.
    stopping_ = true;
    unwritten = std::exchange(pending_, std::nullopt);
    if (writing_ > 0) abandon_ = true;
    writeCv_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
}

bool CatalogStore::writesIdleLocked() const {
  return !pending_ && writing_ == 0;
}

bool CatalogStore::finishWrites(std::chrono::milliseconds limit) {
  std::unique_lock lock(writeMu_);
  return writeCv_.wait_for(lock, limit, [&] { return writesIdleLocked(); });
}

bool CatalogStore::closeWrites(std::chrono::milliseconds limit) {
  std::unique_lock lock(writeMu_);
  if (!closeBy_) closeBy_ = std::chrono::steady_clock::now() + limit;
  return writeCv_.wait_until(lock, *closeBy_, [&] { return writesIdleLocked(); });
}

void CatalogStore::setBeforeWrite(BeforeWrite hook) {
  std::lock_guard lock(cacheMu_);
  beforeWrite_ = std::move(hook);
}

size_t CatalogStore::sealedCount() {
  std::lock_guard lock(cacheMu_);
  return sealed_.size();
}

void CatalogStore::queueWrite(CacheJob job) {
  std::optional<CacheJob> replaced;  // freed outside the lock
  std::unique_lock lock(writeMu_);
  if (stopping_) return;
  // Installed before a drop but handed over after it, or older than a catalog already handed
  // over: the file keeps what it holds or is to hold a newer one.
  if (job.revision <= droppedAt_ || job.revision < handedOver_) return;
  if (pending_ && pending_->revision > job.revision) return;
  handedOver_ = job.revision;
  replaced = std::exchange(pending_, std::move(job));
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { writeLoop(); });
    } catch (const std::system_error&) {
      // No thread to be had: written here, as the sync would have done without the writer.
      while (writeNext(lock)) {
      }
      return;
    }
  }
  writeCv_.notify_all();
}

void CatalogStore::writeLoop() {
  std::unique_lock lock(writeMu_);
  for (;;) {
    writeCv_.wait(lock, [&] { return stopping_ || pending_; });
    if (!writeNext(lock) && stopping_) return;
  }
}

bool CatalogStore::writeNext(std::unique_lock<std::mutex>& lock) {
  if (!pending_) return false;
  CacheJob job = std::move(*pending_);
  pending_.reset();
  ++writing_;
  writingRevision_ = job.revision;
  lock.unlock();
  try {
    writeJob(job);
  } catch (...) {
    // Out of memory, most likely: nothing else would catch it on this thread. The file keeps
    // its previous catalog and the next sync writes again.
    std::lock_guard failed(writeMu_);
    fileRevision_ = 0;
  }
  job = {};  // a replaced catalog is freed outside the lock
  lock.lock();
  --writing_;
  writeCv_.notify_all();
  return true;
}

void CatalogStore::writeJob(const CacheJob& job) {
  std::lock_guard cacheLock(cacheMu_);
  {
    std::lock_guard lock(writeMu_);
    // A newer catalog was handed over while this one waited for the lock: its write would be
    // replaced at once.
    if (job.revision < handedOver_) return;
  }
  if (beforeWrite_) beforeWrite_(abandon_);
  const bool written = saveCache(*job.cat, job.at);
  std::lock_guard lock(writeMu_);
  if (job.revision <= droppedAt_) {
    // Written for the next sign-in after a sign-out: the table it filled holds the plain
    // passwords of a session that has ended.
    sealed_.clear();
    return;
  }
  fileRevision_ = written ? job.revision : 0;
  if (written) cacheSyncedAt_ = job.at;
}

bool CatalogStore::saveCache(const Catalog& cat,
                             std::optional<std::chrono::system_clock::time_point> at) {
  const std::string path = cachePath();
  if (path.empty()) return false;

  // Protecting is the costly part of a write (a key operation per password, a system call on
  // Windows), so a password whose plain text is unchanged since the last write or read keeps
  // its protected text. The table holds exactly this catalog's entries, so it never outgrows
  // it; on a sync that changed no password it stays as it is.
  std::vector<std::pair<std::string, std::string>> fresh;
  size_t reused = 0;
  // The text goes to the file as it is made, a piece at a time, never whole in memory.
  auto write = [&](const fileio::Put& put) {
    jsonio::Writer w(true, put);
    w.beginObject();
    w.key("categories");
    models::writeList(w, cat.cats);
    w.key("devices");
    w.beginArray();
    bool sealFailed = false;
    for (const auto& d : cat.devices) {
      // A closing program that ran out of time: given up, the old file stays.
      if (abandon_.load(std::memory_order_relaxed)) return false;
      if (!hasPassword(d)) {
        models::write(w, d);
        continue;
      }
      // The returned text is written at once, before the next entry is looked at.
      models::write(w, d, [&](const models::ServerRemote& r) -> std::string_view {
        if (r.password.empty() || sealFailed) return {};
        std::string key = sealKey(d, r);
        if (auto known = sealed_.find(key); known != sealed_.end()) {
          ++reused;
          return known->second;
        }
        auto p = protect::protect(r.password);
        if (!p) {
          sealFailed = true;
          return {};
        }
        fresh.emplace_back(std::move(key), std::move(*p));
        return fresh.back().second;
      });
      // Never write a password in the clear: the write is given up and the old file stays.
      if (sealFailed) return false;
    }
    w.endArray();
    w.key("locations");
    models::writeList(w, cat.locs);
    w.key("synced_at");
    w.string(at ? formatRfc3339Local(*at) : std::string());
    w.endObject();
    return w.flush();
  };

  // Failures are not reported: the catalog in memory stands and the next sync writes again.
  (void)fileio::makeDirs(pub_.dataDir());
  if (!fileio::replaceFileWith(path, write)) return false;
  if (fresh.empty() && reused == sealed_.size()) return true;  // every entry used, none new

  std::unordered_map<std::string, std::string> next;
  next.reserve(reused + fresh.size());
  for (auto& [k, v] : fresh) next.insert_or_assign(std::move(k), std::move(v));
  for (const auto& d : cat.devices) {
    if (!d.remotes) continue;
    for (const auto& r : *d.remotes) {
      if (r.password.empty()) continue;
      std::string key = sealKey(d, r);
      if (next.contains(key)) continue;
      if (auto known = sealed_.find(key); known != sealed_.end()) {
        next.emplace(std::move(key), known->second);
      }
    }
  }
  sealed_ = std::move(next);
  return true;
}

void CatalogStore::loadCache(std::optional<uint64_t> session) {
  const std::string path = cachePath();
  if (path.empty()) return;
  // A sign-in right after a sign-out reads what the last session's sync handed to the writer.
  (void)finishWrites(kCacheFlushWait);
  Catalog cat;
  {
    // Read straight into the records; the file's text goes before the passwords are opened.
    auto text = fileio::readFile(path, kMaxCacheBytes);
    if (!text || !*text) return;
    auto read = models::parseCacheCatalog(**text);
    if (!read) return;
    if (read->devices) cat.devices = std::move(*read->devices);
    cat.cats = std::move(read->categories);
    cat.locs = std::move(read->locations);
  }

  std::unordered_map<std::string, std::string> sealed;
  for (auto& d : cat.devices) {
    if (!d.remotes) continue;
    for (auto& r : *d.remotes) {
      // The reader let the longer protected form through: the password itself is held to the
      // limit of every text, as a sync holds it (a file beyond it was not written by us).
      if (!protect::isProtected(r.password)) {
        if (r.password.size() > models::kCatalogLimits.textBytes) return;
        continue;
      }
      auto plain = protect::unprotect(r.password);
      // Sealed under a key this user does not hold (a copied folder) or altered: the whole
      // file is unusable; the next successful sync rewrites it.
      if (!plain) return;
      if (plain->size() > models::kCatalogLimits.textBytes) {
        wipe(*plain);
        return;
      }
      std::string stored = std::move(r.password);
      r.password = std::move(*plain);
      wipe(*plain);  // a short password was copied, not moved, out of it
      sealed.insert_or_assign(sealKey(d, r), std::move(stored));
    }
  }

  auto next = std::make_shared<const Catalog>(std::move(cat));
  const size_t bytes = catalogFootprint(*next);
  std::lock_guard cacheLock(cacheMu_);
  std::lock_guard lock(mu_);
  // A sync that finished while the file was being read holds newer data than the file, and a
  // sign-out since the caller asked wants no catalog in memory.
  if (lastSync_ || !currentLocked(session)) return;
  catalog_ = std::move(next);
  catalogBytes_ = bytes;
  ++revision_;
  dropped_ = false;
  body_.reset();  // the first sync after a start decodes its body
  sealed_ = std::move(sealed);
}

}  // namespace orvanlink::app::detail
