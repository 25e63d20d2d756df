// The catalog held in memory: sync, search, status and the readers. Requests run without the
// catalog lock; only installing, recording a failure and building the status take it.
// cache.json is written after the install by the writer of cache.cpp, never on the sync.

#include <unordered_map>
#include <utility>

#include "catalog_delta.hpp"
#include "catalog_store.hpp"
#include "clock.hpp"

namespace orvanlink::app::detail {

CatalogStore::CatalogStore(const Published& pub, size_t heldBytes)
    : pub_(pub),
      catalog_(std::make_shared<const Catalog>()),
      catalogBytes_(sizeof(Catalog)),
      heldBudget_(heldBytes) {}

Result<models::Status> CatalogStore::sync(uint64_t session) {
  auto c = pub_.client();
  Error err;
  if (c) {
    // Most polls bring the body installed last: the server says so (304 Not Modified) when it
    // sent validators with it, else the body is recognised by its digest and not decoded.
    std::optional<sync::Client::KnownBody> known;
    {
      std::lock_guard lock(mu_);
      known = body_;
      // Another server's validators say nothing about this one's catalog.
      if (known && bodyFrom_ != c->baseUrl) known->validators = {};
    }
    auto answer = c->syncDevicesUnless(pub_.requests(), known);
    if (answer) {
      sync::Client::KnownBody seen{answer->digest, std::move(answer->validators)};
      const bool taken = answer->payload ? applyPayload(std::move(*answer->payload),
                                                        std::move(seen), c->baseUrl, session)
                                         : confirmCatalog(seen, c->baseUrl, session);
      // Signed out while the request ran: its catalog (with its passwords) stays out.
      if (!taken) return fail(std::string(kSignedOutError));
      return status();
    }
    err = answer.error();
  } else {
    err = c.error();
  }
  setErr(err, session);
  // The status built beside the failure never reaches the page; the error does.
  return std::unexpected(err);
}

Result<std::vector<models::ServerDevice>> CatalogStore::search(std::string_view query) {
  auto c = pub_.client();
  if (!c) return std::unexpected(c.error());
  auto payload = c->searchDevices(pub_.requests(), query);
  if (!payload) return std::unexpected(payload.error());
  if (!payload->devices) return std::vector<models::ServerDevice>{};
  return std::move(*payload->devices);
}

models::Status CatalogStore::status() const {
  std::lock_guard lock(mu_);
  return statusLocked();
}

models::Status CatalogStore::statusLocked() const {
  const settings::Settings s = pub_.settings();
  models::Status st;
  st.connected = connected_;
  st.serverUrl = s.serverUrl;
  st.devices = static_cast<int64_t>(catalog_->devices.size());
  st.categories = catalog_->cats ? static_cast<int64_t>(catalog_->cats->size()) : 0;
  st.message = lastErr_;
  st.hasServerConfig = !s.serverUrl.empty() && !s.apiToken.empty();
  st.plainHttp = settings::sendsInTheClear(s.serverUrl);
  return st;
}

std::shared_ptr<const Catalog> CatalogStore::snapshot() const {
  std::lock_guard lock(mu_);
  return catalog_;
}

uint64_t CatalogStore::revision() const {
  std::lock_guard lock(mu_);
  return revision_;
}

std::string CatalogStore::lastSyncAt() const {
  std::optional<std::chrono::system_clock::time_point> at;
  {
    std::lock_guard lock(mu_);
    at = lastSync_;
  }
  return at ? formatRfc3339Local(*at) : std::string();
}

namespace {

// Categories in order of first appearance with exact-text counts; absent when no device has one.
std::optional<std::vector<models::SyncCategory>> deriveCategories(
    const std::vector<models::ServerDevice>& devices) {
  std::vector<models::SyncCategory> cats;
  std::unordered_map<std::string_view, size_t> index;
  for (const auto& d : devices) {
    if (d.category.empty()) continue;
    auto [it, fresh] = index.try_emplace(d.category, cats.size());
    if (fresh) cats.push_back(models::SyncCategory{d.category, 0});
    ++cats[it->second].deviceCount;
  }
  if (cats.empty()) return std::nullopt;
  return cats;
}

}  // namespace

uint64_t CatalogStore::dropCount() const {
  std::lock_guard lock(mu_);
  return drops_;
}

bool CatalogStore::applyPayload(models::SyncPayload payload,
                                std::optional<sync::Client::KnownBody> body, std::string from,
                                std::optional<uint64_t> session) {
  // The new catalog is built before the lock is taken; installing it is a pointer swap.
  auto next = std::make_shared<Catalog>();
  if (payload.devices) next->devices = std::move(*payload.devices);
  next->cats = std::move(payload.categories);
  next->locs = std::move(payload.locations);
  if (!next->cats) next->cats = deriveCategories(next->devices);
  const size_t bytes = catalogFootprint(*next);

  // The catalogs it replaces are freed after the lock is released (tens of thousands of strings
  // at 10,000 devices), unless a reader still holds them.
  std::shared_ptr<const Catalog> replaced;
  std::vector<std::shared_ptr<const Catalog>> released;
  CacheJob job;
  {
    std::lock_guard lock(mu_);
    // The catalog built for a session that has ended is freed with `next`, outside the lock.
    if (!currentLocked(session)) return false;
    replaced = std::exchange(catalog_, std::move(next));
    const size_t replacedBytes = std::exchange(catalogBytes_, bytes);
    // Kept for the page's question what changed since (a dropped catalog is no page's).
    if (!dropped_) released = keepReplaced(revision_, std::move(replaced), replacedBytes);
    ++revision_;
    dropped_ = false;
    body_ = std::move(body);
    bodyFrom_ = std::move(from);
    lastSync_ = pub_.now();
    lastErr_.clear();
    connected_ = true;
    job.cat = catalog_;
    job.at = lastSync_;
    job.revision = revision_;
  }
  queueWrite(std::move(job));
  return true;
}

bool CatalogStore::confirmCatalog(const sync::Client::KnownBody& seen, const std::string& from,
                                  uint64_t session) {
  CacheJob job;
  {
    std::lock_guard lock(mu_);
    // After a drop the installed catalog is no longer the one the request knew; a last-sync
    // time set now would also keep the next sign-in from reading the cache file.
    if (!currentLocked(session)) return false;
    // Whatever is installed stays, even when another sync installed a newer body meanwhile;
    // only the installed body's validators follow what the server said last.
    if (body_ && body_->digest == seen.digest) {
      body_->validators = seen.validators;
      bodyFrom_ = from;
    }
    lastSync_ = pub_.now();
    lastErr_.clear();
    connected_ = true;
    job.cat = catalog_;
    job.at = lastSync_;
    job.revision = revision_;
  }
  {
    std::lock_guard lock(writeMu_);
    // The file holds this catalog and trails by less than kCacheLag, or a write of it is on
    // its way: nothing to write.
    if (fileRevision_ == job.revision && cacheSyncedAt_ && *job.at - *cacheSyncedAt_ < kCacheLag) {
      return true;
    }
    if ((pending_ && pending_->revision >= job.revision) ||
        (writing_ > 0 && writingRevision_ == job.revision)) {
      return true;
    }
  }
  queueWrite(std::move(job));
  return true;
}

void CatalogStore::drop() {
  // Freed after the locks are released.
  std::shared_ptr<const Catalog> dropped;
  std::deque<Held> held;
  {
    std::lock_guard lock(mu_);
    // Counted even with nothing installed: a sync already asking must not install later.
    ++drops_;
    // Nothing installed yet: nothing to drop, and the revision stays (the page compares it).
    if (revision_ == 0) return;
    dropped = std::exchange(catalog_, std::make_shared<const Catalog>());
    catalogBytes_ = catalogFootprint(*catalog_);
    held = std::exchange(held_, {});
    heldBytes_ = 0;
    const uint64_t at = ++revision_;
    dropped_ = true;
    body_.reset();
    // The next sign-in reads the cache file again, which only a catalog without a sync takes.
    lastSync_.reset();
    connected_ = false;

    // The file is what the next sign-in shows before its first sync, so a catalog handed to
    // the writer before the drop is still written (as the sync that installed it would have
    // done itself). Only a sync that installed before the drop and hands over after it is
    // not: under mu_, so that no install falls between. A write of a catalog from before the
    // drop clears the password table behind itself.
    std::lock_guard writeLock(writeMu_);
    droppedAt_ = at;
    fileRevision_ = 0;
    cacheSyncedAt_.reset();
  }
  // A write in progress is finished rather than torn; once it is, the password table goes
  // (its keys hold the plain passwords).
  std::lock_guard cacheLock(cacheMu_);
  sealed_.clear();
}

bool CatalogStore::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void CatalogStore::setErr(const Error& err, std::optional<uint64_t> session) {
  std::lock_guard lock(mu_);
  if (!currentLocked(session)) return;
  lastErr_ = err.message;
  connected_ = false;
}

}  // namespace orvanlink::app::detail
