// The catalog held in memory: the server client factory, sync, search, status and the readers.
// Requests run without the catalog lock; only installing, recording a failure and building the
// status take it. cache.json is written after the install, outside the catalog lock.

#include <unordered_map>

#include "clock.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/common/text.hpp"

namespace orvanlink::app {

Result<sync::Client> App::client() const {
  auto cfg = store();
  if (!cfg) return fail("pengaturan belum siap");
  const settings::Settings s = cfg->Get();
  if (trimSpace(s.ServerURL).empty() || trimSpace(s.APIToken).empty()) {
    return fail("server URL atau API token belum diatur");
  }
  std::shared_ptr<sync::Transport> transport;
  {
    std::lock_guard lock(pubMu_);
    transport = transport_;
  }
  if (transport) return sync::Client::New(s.ServerURL, s.APIToken, std::move(transport));
  return sync::Client::New(s.ServerURL, s.APIToken);
}

void App::setTransport(std::shared_ptr<sync::Transport> transport) {
  std::lock_guard lock(pubMu_);
  transport_ = std::move(transport);
}

Result<models::Status> App::Sync() {
  auto c = client();
  Error err;
  if (c) {
    auto payload = c->SyncDevices(reqCtx_);
    if (payload) {
      applyPayload(std::move(*payload));
      return Status();
    }
    err = payload.error();
  } else {
    err = c.error();
  }
  setErr(err);
  // The status built beside the failure never reaches the page; the error does.
  return std::unexpected(err);
}

Result<std::vector<models::ServerDevice>> App::Search(std::string_view query) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  auto payload = c->SearchDevices(reqCtx_, query);
  if (!payload) return std::unexpected(payload.error());
  if (!payload->Devices) return std::vector<models::ServerDevice>{};
  return std::move(*payload->Devices);
}

models::Status App::Status() {
  std::lock_guard lock(mu_);
  return statusLocked();
}

models::Status App::statusLocked() const {
  auto cfg = store();
  const settings::Settings s = cfg ? cfg->Get() : settings::Defaults();
  models::Status st;
  st.Connected = connected_;
  st.ServerURL = s.ServerURL;
  st.Devices = static_cast<int64_t>(catalog_->devices.size());
  st.Categories = catalog_->cats ? static_cast<int64_t>(catalog_->cats->size()) : 0;
  st.Message = lastErr_;
  st.HasServerConfig = !s.ServerURL.empty() && !s.APIToken.empty();
  return st;
}

std::shared_ptr<const Catalog> App::snapshot() const {
  std::lock_guard lock(mu_);
  return catalog_;
}

std::vector<models::ServerDevice> App::GetDevices() {
  return snapshot()->devices;
}

std::vector<models::SyncCategory> App::GetCategories() {
  auto c = snapshot();
  return c->cats ? *c->cats : std::vector<models::SyncCategory>{};
}

std::vector<models::SyncLocation> App::GetLocations() {
  auto c = snapshot();
  return c->locs ? *c->locs : std::vector<models::SyncLocation>{};
}

std::string App::LastSyncAt() {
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
    if (d.Category.empty()) continue;
    auto [it, fresh] = index.try_emplace(d.Category, cats.size());
    if (fresh) cats.push_back(models::SyncCategory{d.Category, 0});
    ++cats[it->second].DeviceCount;
  }
  if (cats.empty()) return std::nullopt;
  return cats;
}

}  // namespace

void App::applyPayload(models::SyncPayload payload) {
  // The new catalog is built before the lock is taken; installing it is a pointer swap.
  auto next = std::make_shared<Catalog>();
  if (payload.Devices) next->devices = std::move(*payload.Devices);
  next->cats = std::move(payload.Categories);
  next->locs = std::move(payload.Locations);
  if (!next->cats) next->cats = deriveCategories(next->devices);

  std::lock_guard cacheLock(cacheMu_);
  std::shared_ptr<const Catalog> installed;
  std::optional<std::chrono::system_clock::time_point> at;
  {
    std::lock_guard lock(mu_);
    catalog_ = std::move(next);
    lastSync_ = std::chrono::system_clock::now();
    lastErr_.clear();
    connected_ = true;
    installed = catalog_;
    at = lastSync_;
  }
  saveCache(*installed, at);
}

void App::setErr(const Error& err) {
  std::lock_guard lock(mu_);
  lastErr_ = err.message;
  connected_ = false;
}

}  // namespace orvanlink::app
