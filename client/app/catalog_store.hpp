#pragma once
// The catalog part of App: the installed catalog (an immutable snapshot), the sync that
// replaces it, the status and last-sync time beside it, the revision count, and cache.json.
//
// Two locks. mu_ guards the snapshot and what goes with it, held only to swap or read
// pointers. cacheMu_ guards the cache file and its password table; it is taken before mu_
// when both are needed and held while a catalog is installed and written, so the file follows
// the order of installs while the readers of the catalog never wait for the disk.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanlink/app/app.hpp"
#include "published.hpp"

namespace orvanlink::app::detail {

// The catalog installed now and, when the asked revision is still known, the catalog of that
// revision to compare it with.
struct CatalogChanges {
  std::shared_ptr<const Catalog> from;  // none: unknown revision, the whole catalog is needed
  std::shared_ptr<const Catalog> to;
  uint64_t revision = 0;  // that of `to`
};

class CatalogStore {
 public:
  explicit CatalogStore(const Published& pub);

  // Asks the server for the catalog and installs what it brings (a body the installed catalog
  // came from is recognised by its digest and not decoded again).
  Result<models::Status> sync();
  // The server's search; nothing is installed.
  Result<std::vector<models::ServerDevice>> search(std::string_view query);
  models::Status status() const;
  // The current catalog without copying its lists.
  std::shared_ptr<const Catalog> snapshot() const;
  // Counts installs (from a sync or the cache file); 0 before the first.
  uint64_t revision() const;
  // Drawn at each start: the revisions count from 0 again in every run, so a revision that
  // comes with another run's id names another catalog than this run's of the same number.
  const std::string& runId() const { return run_; }
  // The installed catalog and that of revision `since`, when it is the installed revision or
  // one of the kHeldRevisions before it (none after drop()) and `run` is this run's id or ""
  // (a revision read by GetCatalogRevision, which names no run).
  CatalogChanges changesSince(uint64_t since, std::string_view run) const;
  // RFC 3339 local time with offset (seconds), or "" before the first successful sync.
  std::string lastSyncAt() const;

  // Installs a new catalog and writes cache.json; `body` is what identifies the body it came
  // from (its digest, and the validators of the server at `from`).
  void applyPayload(models::SyncPayload payload,
                    std::optional<sync::Client::KnownBody> body = std::nullopt,
                    std::string from = {});
  void setErr(const Error& err);
  // Installs the catalog of cache.json, unless a sync has installed one already.
  void loadCache();
  // Empties the catalog in memory and forgets what it held (the cache file stays), until the
  // next install; dropped() says whether that is the case.
  void drop();
  bool dropped() const;
  std::string cachePath() const;

 private:
  models::Status statusLocked() const;  // the caller holds mu_
  // A sync whose body is the installed catalog's (the same digest, or 304 Not Modified): the
  // status and the last-sync time change, the catalog stays, and the validators `seen` from
  // the server at `from` are kept for the next poll; the cache file is rewritten only when it
  // lags or its last write failed.
  void confirmCatalog(const sync::Client::KnownBody& seen, const std::string& from);
  // Writes cache.json for this catalog and notes how that went; the caller holds cacheMu_
  // (not mu_).
  void saveCache(const Catalog& cat, std::optional<std::chrono::system_clock::time_point> at);

  // Keeps the catalog of `revision`, which an install replaced; answers the one that falls
  // out of the kept ones, for the caller to free after its locks. The caller holds mu_.
  std::shared_ptr<const Catalog> keepReplaced(uint64_t revision,
                                              std::shared_ptr<const Catalog> replaced);
  static std::string drawRunId();

  // A page syncs every few seconds and holds the revision before the latest; two earlier
  // catalogs also cover the cache file's catalog followed by a sync at start-up.
  static constexpr size_t kHeldRevisions = 2;

  const Published& pub_;
  const std::string run_ = drawRunId();

  mutable std::mutex mu_;
  std::shared_ptr<const Catalog> catalog_;
  uint64_t revision_ = 0;  // raised with every new catalog_
  std::optional<std::chrono::system_clock::time_point> lastSync_;
  std::string lastErr_;
  bool connected_ = false;
  // What identifies the body catalog_ came from; none after the cache file or a direct install.
  // Its validators hold only for the server they came from (bodyFrom_, its address).
  std::optional<sync::Client::KnownBody> body_;
  std::string bodyFrom_;
  bool dropped_ = false;  // set by drop until the next install
  // Catalogs replaced by the last installs, oldest first, with their revisions; emptied by drop.
  std::deque<std::pair<uint64_t, std::shared_ptr<const Catalog>>> held_;

  std::mutex cacheMu_;
  // Protected text of each password at the last cache write or read, keyed by device id,
  // entry id and plain text, so an unchanged password is not protected again on every sync.
  std::unordered_map<std::string, std::string> sealed_;
  // The `synced_at` of the last cache write that succeeded, and whether the file holds the
  // installed catalog (false after a failed or skipped write, which the next sync retries).
  std::optional<std::chrono::system_clock::time_point> cacheSyncedAt_;
  bool cacheCurrent_ = false;
};

}  // namespace orvanlink::app::detail
