// The catalog held in memory: the server client factory, sync, search, status and the readers.
// Requests run without the catalog lock; only installing, recording a failure and building the
// status take it. cache.json is written after the install, outside the catalog lock.

#include <unordered_map>
#include <utility>

#include "clock.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/common/text.hpp"
#include "reach.hpp"

namespace orvanlink::app {

Result<sync::Client> App::client() const {
  auto cfg = store();
  if (!cfg) return fail("pengaturan belum siap");
  const settings::Settings s = cfg->get();
  if (trimSpace(s.serverUrl).empty() || trimSpace(s.apiToken).empty()) {
    return fail("server URL atau API token belum diatur");
  }
  std::shared_ptr<sync::Transport> transport;
  {
    std::lock_guard lock(pubMu_);
    transport = transport_;
  }
  if (transport) return sync::Client(s.serverUrl, s.apiToken, std::move(transport));
  return sync::Client(s.serverUrl, s.apiToken);
}

void App::setTransport(std::shared_ptr<sync::Transport> transport) {
  std::lock_guard lock(pubMu_);
  transport_ = std::move(transport);
}

void App::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
  clock_ = std::move(clock);
  reach_->setClock(clock_);
}

std::chrono::system_clock::time_point App::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

Result<models::Status> App::sync() {
  auto c = client();
  Error err;
  if (c) {
    // Most polls bring the body installed last: recognised by its digest, it is not decoded.
    std::optional<sync::BodyDigest> known;
    {
      std::lock_guard lock(mu_);
      known = bodyDigest_;
    }
    auto answer = c->syncDevicesUnless(reqCtx_, known);
    if (answer) {
      if (answer->payload) {
        applyPayload(std::move(*answer->payload), answer->digest);
      } else {
        confirmCatalog();
      }
      return status();
    }
    err = answer.error();
  } else {
    err = c.error();
  }
  setErr(err);
  // The status built beside the failure never reaches the page; the error does.
  return std::unexpected(err);
}

Result<std::vector<models::ServerDevice>> App::search(std::string_view query) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  auto payload = c->searchDevices(reqCtx_, query);
  if (!payload) return std::unexpected(payload.error());
  if (!payload->devices) return std::vector<models::ServerDevice>{};
  return std::move(*payload->devices);
}

models::Status App::status() {
  std::lock_guard lock(mu_);
  return statusLocked();
}

models::Status App::statusLocked() const {
  auto cfg = store();
  const settings::Settings s = cfg ? cfg->get() : settings::defaults();
  models::Status st;
  st.connected = connected_;
  st.serverUrl = s.serverUrl;
  st.devices = static_cast<int64_t>(catalog_->devices.size());
  st.categories = catalog_->cats ? static_cast<int64_t>(catalog_->cats->size()) : 0;
  st.message = lastErr_;
  st.hasServerConfig = !s.serverUrl.empty() && !s.apiToken.empty();
  return st;
}

std::shared_ptr<const Catalog> App::snapshot() const {
  std::lock_guard lock(mu_);
  return catalog_;
}

std::vector<models::ServerDevice> App::getDevices() {
  return snapshot()->devices;
}

std::vector<models::SyncCategory> App::getCategories() {
  auto c = snapshot();
  return c->cats ? *c->cats : std::vector<models::SyncCategory>{};
}

std::vector<models::SyncLocation> App::getLocations() {
  auto c = snapshot();
  return c->locs ? *c->locs : std::vector<models::SyncLocation>{};
}

uint64_t App::catalogRevision() const {
  std::lock_guard lock(mu_);
  return revision_;
}

std::string App::lastSyncAt() {
  std::optional<std::chrono::system_clock::time_point> at;
  {
    std::lock_guard lock(mu_);
    at = lastSync_;
  }
  return at ? formatRFC3339Local(*at) : std::string();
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

void App::applyPayload(models::SyncPayload payload, std::optional<sync::BodyDigest> digest) {
  // The new catalog is built before the lock is taken; installing it is a pointer swap.
  auto next = std::make_shared<Catalog>();
  if (payload.devices) next->devices = std::move(*payload.devices);
  next->cats = std::move(payload.categories);
  next->locs = std::move(payload.locations);
  if (!next->cats) next->cats = deriveCategories(next->devices);

  // The catalog it replaces is freed after both locks are released (tens of thousands of
  // strings at 10,000 devices), unless a reader still holds it.
  std::shared_ptr<const Catalog> replaced;
  std::lock_guard cacheLock(cacheMu_);
  std::shared_ptr<const Catalog> installed;
  std::optional<std::chrono::system_clock::time_point> at;
  {
    std::lock_guard lock(mu_);
    replaced = std::exchange(catalog_, std::move(next));
    ++revision_;
    bodyDigest_ = digest;
    lastSync_ = now();
    lastErr_.clear();
    connected_ = true;
    installed = catalog_;
    at = lastSync_;
  }
  saveCache(*installed, at);
}

void App::confirmCatalog() {
  std::lock_guard cacheLock(cacheMu_);
  std::shared_ptr<const Catalog> installed;
  std::chrono::system_clock::time_point at;
  {
    std::lock_guard lock(mu_);
    // Whatever is installed stays, even when another sync installed a newer body meanwhile.
    lastSync_ = now();
    lastErr_.clear();
    connected_ = true;
    installed = catalog_;
    at = *lastSync_;
  }
  if (cacheCurrent_ && cacheSyncedAt_ && at - *cacheSyncedAt_ < kCacheLag) return;
  saveCache(*installed, at);
}

void App::setErr(const Error& err) {
  std::lock_guard lock(mu_);
  lastErr_ = err.message;
  connected_ = false;
}

}  // namespace orvanlink::app
