// App's composition and lifecycle: its parts, start-up, shut-down, the window operations, the
// two settings methods, and the methods where several parts meet.

#include "orvanlink/app/app.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "catalog_store.hpp"
#include "launches.hpp"
#include "orvanlink/common/u8path.hpp"
#include "orvanlink/fileio/fileio.hpp"
#include "orvanlink/protect/protect.hpp"
#include "photos.hpp"
#include "published.hpp"
#include "reach.hpp"
#include "session.hpp"
#include "user_lists.hpp"

namespace orvanlink::app {

namespace {

// Earlier versions kept a verifier of the user's password on disk; none is kept there now, and
// one left behind must not outlive the version that wrote it.
void removeOldVerifier(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(pathFromUtf8(path), ec);
}

}  // namespace

App::App(std::shared_ptr<launcher::ProcessTracker> tracker)
    : pub_(std::make_unique<detail::Published>()),
      catalog_(std::make_unique<detail::CatalogStore>(*pub_)),
      session_(std::make_unique<detail::Session>(*pub_)),
      // The session outlives the launches part (declared before it).
      launches_(std::make_unique<detail::Launches>(
          *pub_, std::move(tracker), [session = session_.get()] { return session->isLocked(); })),
      reach_(std::make_shared<detail::ReachChecker>()),
      lists_(std::make_unique<detail::UserLists>(*pub_)),
      photos_(std::make_unique<detail::Photos>(*pub_)) {}

App::~App() {
  // Checks still running end on their own; none of them reports or touches this App any more.
  reach_->stop();
  // The launches part then stops listening to the tracker (waiting for a call in progress).
}

void App::startup(std::shared_ptr<shell::WindowControl> ctx) {
  // A run that ended before deleting its Remote Desktop credentials left them in the store.
  launches_->removeLeftoverCredentials();
  pub_->setWindow(ctx);
  auto dir = settings::dataDir();
  if (!dir) {
    pub_->markSettingsTried();
    return;  // no folder: no store, no cache, no deferred maximise
  }
  pub_->setDataDir(*dir);
  (void)fileio::removeStaleTemporaries(*dir, kStaleTemporary);

  auto loaded = settings::load(*dir);
  // One retry; the second answer stands, store or not (a store may come beside an error when
  // only writing the defaults failed).
  if (loaded.error) loaded = settings::load(*dir);
  if (loaded.store) pub_->setStore(loaded.store);
  pub_->markSettingsTried();
  removeOldVerifier(pub_->dataFile(kOldVerifierFile));

  {
    // The cache holds a protected password per remote, thousands in a large catalog: one batch
    // opens them all with the key at hand instead of unlocking it for each value (two page
    // protection changes that every thread of the program feels), while the window starts.
    protect::Batch batch;
    catalog_->loadCache();
  }

  // Touches nothing of the App: the thread holds its own reference to the context.
  if (ctx) {
    std::thread([ctx] {
      std::this_thread::sleep_for(kMaximiseDelay);
      ctx->maximise();
    }).detach();
  }
}

void App::shutdown(std::shared_ptr<shell::WindowControl> /*ctx*/) {
  // Reachability checks stop: the page that asked is gone. Started tools keep running, but no
  // password they were handed stays in the credential store.
  reach_->stop();
  launches_->releaseCredentials();
  // Every change but the cache was written when made; the last synced catalog may still be
  // on its way to the disk. This wait also bounds the destructor's.
  (void)catalog_->closeWrites(kCacheFlushWait);
}

std::shared_ptr<shell::WindowControl> App::window() const {
  return pub_->window();
}

std::shared_ptr<settings::SettingsStore> App::store() const {
  return pub_->store();
}

std::string App::dataDir() const {
  return pub_->dataDir();
}

void App::setTransport(std::shared_ptr<sync::Transport> transport) {
  pub_->setTransport(std::move(transport));
}

void App::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
  pub_->setClock(clock);
  reach_->setClock(std::move(clock));
}

void App::setReachConnector(ReachConnector connector) {
  reach_->setConnector(std::move(connector));
}

void App::minimiseWindow() {
  if (auto c = window()) c->minimise();
}

void App::toggleMaximise() {
  if (auto c = window()) c->toggleMaximise();
}

void App::closeWindow() {
  if (auto c = window()) c->quit();
}

bool App::isMaximised() {
  auto c = window();
  return c ? c->isMaximised() : false;
}

Result<models::Status> App::sync() {
  // The sign-out count first, then who is signed in: a sign-out that ends between the two
  // leaves nobody signed in, and one after them changes the count, so no answer of a session
  // that has ended is installed.
  const uint64_t session = catalog_->dropCount();
  if (!session_->isLoggedIn()) return fail(std::string(kSignedOutError));
  return catalog_->sync(session);
}

models::Status App::status() {
  return catalog_->status();
}

std::shared_ptr<const Catalog> App::snapshot() const {
  return catalog_->snapshot();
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
  return catalog_->revision();
}

void App::applyPayload(models::SyncPayload payload, std::optional<sync::BodyDigest> digest) {
  catalog_->applyPayload(
      std::move(payload),
      digest ? std::optional(sync::Client::KnownBody{*digest, {}}) : std::nullopt);
}

void App::loadCache() {
  catalog_->loadCache();
}

std::string App::cachePath() const {
  return catalog_->cachePath();
}

bool App::flushCache(std::chrono::milliseconds limit) {
  return catalog_->finishWrites(limit);
}

Result<LoginInfo> App::login(std::string_view username, std::string_view password) {
  auto r = session_->login(username, password);
  if (!r) return r;
  // As in sync: a sign-out while the file is read leaves the catalog out of memory.
  const uint64_t session = catalog_->dropCount();
  if (catalog_->dropped() && session_->isLoggedIn()) {
    // One key operation for all the cached passwords (see startup).
    protect::Batch batch;
    catalog_->loadCache(session);
  }
  return r;
}

void App::logout() {
  session_->logout();
  launches_->releaseCredentials();
  // Nothing of the catalog stays in memory for whoever uses the computer next.
  catalog_->drop();
  reach_->setQuiet(false);
}

void App::lock() {
  session_->lock();
  reach_->setQuiet(true);
}

bool App::isLocked() const {
  return session_->isLocked();
}

Result<void> App::unlock(std::string_view password) {
  auto r = session_->unlock(password);
  if (r) reach_->setQuiet(false);
  return r;
}

Result<LaunchInfo> App::launchEntry(std::string_view deviceId, std::string_view entryId) {
  // The snapshot stays valid while a sync installs another catalog.
  const auto cat = catalog_->snapshot();
  const auto device = std::ranges::find(cat->devices, deviceId, &models::ServerDevice::id);
  if (device == cat->devices.end()) return fail(std::string(kUnknownDeviceError));
  if (!device->remotes) return fail(std::string(kUnknownEntryError));
  const auto entry = std::ranges::find(*device->remotes, entryId, &models::ServerRemote::id);
  if (entry == device->remotes->end()) return fail(std::string(kUnknownEntryError));
  return launches_->launch(device->id, device->name, entry->appType, entry->remoteId,
                           entry->username, entry->password, entry->customPath);
}

Result<std::vector<Reachability>> App::checkReachability(
    const std::vector<std::string>& deviceIds) {
  const auto cat = snapshot();
  return reach_->check(*cat, deviceIds, kReachLimit, window());
}

Result<userlists::Lists> App::getUserLists() {
  const std::string user = session_->currentUser();
  return lists_->get(user, *snapshot());
}

Result<userlists::Lists> App::setFavourite(std::string_view deviceId, bool on) {
  const std::string user = session_->currentUser();
  return lists_->setFavourite(user, *snapshot(), deviceId, on);
}

Result<userlists::Lists> App::noteLaunch(std::string_view deviceId, std::string_view entryId) {
  const std::string user = session_->currentUser();
  return lists_->noteLaunch(user, *snapshot(), deviceId, entryId);
}

settings::Settings App::getSettings() {
  return pub_->settings();
}

void App::awaitSettings() {
  pub_->waitSettingsTried(kSettingsWait);
}

Result<shell::Photo> App::photo(const shell::PhotoRef& ref) {
  if (session_->isLocked()) return fail(std::string(kLockedError));
  if (!session_->isLoggedIn()) return fail(std::string(kSignedOutError));
  const auto cat = catalog_->snapshot();
  const auto device = std::ranges::find(cat->devices, ref.deviceId, &models::ServerDevice::id);
  if (device == cat->devices.end()) return fail(std::string(kUnknownDeviceError));
  if (!device->photos || ref.index >= device->photos->size()) return fail("foto tidak ada");
  return photos_->get((*device->photos)[ref.index]);
}

Result<void> App::saveSettings(const settings::Settings& given, bool clearToken) {
  auto cfg = store();
  if (!cfg) return fail("settings tidak siap");
  return cfg->update(
      [&](settings::Settings& stored) { settings::applySave(stored, given, clearToken); });
}

void bindPage(const std::shared_ptr<App>& app, shell::WindowOptions& window) {
  window.photo = [app](const shell::PhotoRef& ref) { return app->photo(ref); };
  window.beforePage = [app] { app->awaitSettings(); };
}

shell::Hooks bindHooks(const std::shared_ptr<App>& app) {
  shell::Hooks h;
  h.startup = [app](std::shared_ptr<shell::WindowControl> ctx) { app->startup(std::move(ctx)); };
  h.shutdown = [app](std::shared_ptr<shell::WindowControl> ctx) { app->shutdown(std::move(ctx)); };
  return h;
}

}  // namespace orvanlink::app
