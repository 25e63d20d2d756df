#pragma once
// The catalog part of App: the installed catalog (an immutable snapshot), the sync that
// replaces it, the status and last-sync time beside it, the revision count, and cache.json.
//
// A sync answers as soon as its catalog is installed; cache.json is written afterwards by one
// writer thread of this part. Only the newest catalog waiting for the disk is kept (an older
// one it replaces was never going to be read back), a write in progress is finished, and a
// crash between the answer and the write loses only that newest copy: the file is replaced
// whole, so it still holds the previous catalog, and the server holds the new one.
//
// Three locks. mu_ guards the snapshot and what goes with it, held only to swap or read
// pointers. cacheMu_ guards the cache file and its password table; the writer holds it across
// a write, and it is taken before mu_ when both are needed. writeMu_ guards the hand-over to
// the writer and what it knows of the file; it is held only to look at or change that, never
// across a write, and nothing is taken under it, so a sync never waits for the disk.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
  // A page syncs every few seconds and holds the revision before the latest; two earlier
  // catalogs also cover the cache file's catalog followed by a sync at start-up. They are kept
  // only while together they take no more than kHeldBytes (catalogFootprint): a page that
  // holds a catalog not kept gets the whole catalog, so a large catalog costs a larger answer
  // rather than two more copies in memory. A body of the largest size a
  // server may send with real devices (about 50,000) makes about 60 MB.
  static constexpr size_t kHeldRevisions = 2;
  static constexpr size_t kHeldBytes = size_t{96} << 20;

  // `heldBytes`: the budget of the earlier catalogs kept (tests set a small one).
  explicit CatalogStore(const Published& pub, size_t heldBytes = kHeldBytes);
  // Writes what is waiting for the disk (until the limit that closeWrites set, else for
  // kCacheFlushWait), then gives up a write still in progress (the file keeps its previous
  // catalog) and ends the writer.
  ~CatalogStore();
  CatalogStore(const CatalogStore&) = delete;
  CatalogStore& operator=(const CatalogStore&) = delete;

  // Asks the server for the catalog and installs what it brings (a body the installed catalog
  // came from is recognised by its digest and not decoded again), unless the catalog was
  // dropped since the caller read `session` from dropCount(): the answer of a session that has
  // ended is neither installed nor written, and the call fails with kSignedOutError.
  Result<models::Status> sync(uint64_t session);
  // Counts drops (sign-outs). A request that reads it when it begins installs what it brings
  // only while the count is unchanged, checked under the lock that installs.
  uint64_t dropCount() const;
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
  // one of the catalogs kept from before it (see keepReplaced; none after drop()) and `run` is
  // this run's id or "" (a revision read by GetCatalogRevision, which names no run).
  CatalogChanges changesSince(uint64_t since, std::string_view run) const;
  // RFC 3339 local time with offset (seconds), or "" before the first successful sync.
  std::string lastSyncAt() const;

  // Installs a new catalog and hands it to the writer of cache.json (returning before the
  // write); `body` is what identifies the body it came from (its digest, and the validators of
  // the server at `from`). With `session` (a dropCount() read before the request), only while
  // no drop came since; false when it was not installed.
  bool applyPayload(models::SyncPayload payload,
                    std::optional<sync::Client::KnownBody> body = std::nullopt,
                    std::string from = {}, std::optional<uint64_t> session = std::nullopt);
  // Records a failed sync for the status (not one of a session that has ended).
  void setErr(const Error& err, std::optional<uint64_t> session = std::nullopt);
  // Installs the catalog of cache.json, unless a sync has installed one already or (with
  // `session`) a drop came since; waits for the writer first (at most kCacheFlushWait).
  void loadCache(std::optional<uint64_t> session = std::nullopt);
  // Empties the catalog in memory and forgets what it held (the cache file stays), until the
  // next install; dropped() says whether that is the case. A catalog already handed to the
  // writer is still written (the next sign-in reads it back); a write in progress is waited for.
  void drop();
  bool dropped() const;
  std::string cachePath() const;

  // Waits until no catalog waits for the disk and no write is in progress, at most `limit`;
  // true when that is so.
  bool finishWrites(std::chrono::milliseconds limit);
  // finishWrites for a closing program: the first call also fixes when the destructor stops
  // waiting (`limit` from that call on), so the whole wait of a close is bounded once.
  bool closeWrites(std::chrono::milliseconds limit);
  // For tests: runs on the writer before each write, with cacheMu_ held (a slow disk); it is
  // given the flag the destructor raises when it stops waiting for the write.
  using BeforeWrite = std::function<void(const std::atomic<bool>& givingUp)>;
  void setBeforeWrite(BeforeWrite hook);
  // For tests: how many protected passwords the writer keeps for reuse.
  size_t sealedCount();

 private:
  models::Status statusLocked() const;  // the caller holds mu_
  // A sync whose body is the installed catalog's (the same digest, or 304 Not Modified): the
  // status and the last-sync time change, the catalog stays, and the validators `seen` from
  // the server at `from` are kept for the next poll; the cache file is rewritten only when it
  // lags or its last write failed.
  // False (and nothing changes) when a drop came since `session`.
  bool confirmCatalog(const sync::Client::KnownBody& seen, const std::string& from,
                      uint64_t session);
  // Whether `session` (a dropCount() read earlier) is still current; the caller holds mu_.
  bool currentLocked(std::optional<uint64_t> session) const {
    return !session || *session == drops_;
  }
  // A catalog for the writer: what to write, its `synced_at`, and the install it came from.
  struct CacheJob {
    std::shared_ptr<const Catalog> cat;
    std::optional<std::chrono::system_clock::time_point> at;
    uint64_t revision = 0;
  };
  // Hands `job` to the writer, replacing a job for an older install (or the same install with
  // an older `synced_at`); a job for an install older than one already handed over is dropped.
  // Starts the writer thread on first use; without one the job is written on this thread.
  void queueWrite(CacheJob job);
  // The writer thread: takes the newest job and writes it, until the store ends.
  void writeLoop();
  // Takes the waiting job and writes it (writeMu_ is held on entry and on return, not during
  // the write); false when none was waiting.
  bool writeNext(std::unique_lock<std::mutex>& lock);
  // No catalog waits for the disk and no write is in progress; the caller holds writeMu_.
  bool writesIdleLocked() const;
  // Writes one job under cacheMu_, unless a newer one was handed over since.
  void writeJob(const CacheJob& job);
  // Writes cache.json for this catalog; true when the file now holds it. The caller holds
  // cacheMu_ (not mu_).
  bool saveCache(const Catalog& cat, std::optional<std::chrono::system_clock::time_point> at);

  // Keeps the catalog of `revision`, which an install replaced, with its footprint `bytes`;
  // answers those that fall out of the kept ones, for the caller to free after its locks. The
  // caller holds mu_.
  std::vector<std::shared_ptr<const Catalog>> keepReplaced(uint64_t revision,
                                                           std::shared_ptr<const Catalog> replaced,
                                                           size_t bytes);
  static std::string drawRunId();

  const Published& pub_;
  const std::string run_ = drawRunId();

  mutable std::mutex mu_;
  std::shared_ptr<const Catalog> catalog_;
  size_t catalogBytes_ = 0;  // catalogFootprint(*catalog_)
  uint64_t revision_ = 0;    // raised with every new catalog_
  std::optional<std::chrono::system_clock::time_point> lastSync_;
  std::string lastErr_;
  bool connected_ = false;
  // What identifies the body catalog_ came from; none after the cache file or a direct install.
  // Its validators hold only for the server they came from (bodyFrom_, its address).
  std::optional<sync::Client::KnownBody> body_;
  std::string bodyFrom_;
  bool dropped_ = false;  // set by drop until the next install
  uint64_t drops_ = 0;    // raised by every drop, also of an empty catalog
  // Catalogs replaced by the last installs, oldest first, with their revisions and footprints;
  // emptied by drop.
  struct Held {
    uint64_t revision = 0;
    std::shared_ptr<const Catalog> catalog;
    size_t bytes = 0;
  };
  std::deque<Held> held_;
  size_t heldBytes_ = 0;     // the sum of held_'s bytes
  const size_t heldBudget_;  // at most this many

  std::mutex cacheMu_;
  // Protected text of each password at the last cache write or read, keyed by device id,
  // entry id and plain text, so an unchanged password is not protected again on every sync.
  std::unordered_map<std::string, std::string> sealed_;
  BeforeWrite beforeWrite_;  // for tests

  std::mutex writeMu_;
  std::condition_variable writeCv_;  // a job was queued, one was finished, or the store ends
  std::optional<CacheJob> pending_;  // the newest job not yet taken by the writer
  uint64_t handedOver_ = 0;          // the newest install handed to the writer
  int writing_ = 0;                  // jobs taken and not yet finished (one, but for a fallback)
  uint64_t writingRevision_ = 0;     // the install of the last job taken
  uint64_t droppedAt_ = 0;           // the revision of the last drop: older jobs are not queued
  bool stopping_ = false;            // the destructor runs: the writer ends when idle
  std::optional<std::chrono::steady_clock::time_point> closeBy_;  // set by closeWrites
  // The install the file holds after the last write that succeeded (0: none, or unknown after
  // a failed or skipped write, which the next sync retries) and that write's `synced_at`.
  uint64_t fileRevision_ = 0;
  std::optional<std::chrono::system_clock::time_point> cacheSyncedAt_;
  // Set when the destructor stops waiting: the write in progress is given up.
  std::atomic<bool> abandon_ = false;
  std::thread writer_;
};

}  // namespace orvanlink::app::detail
