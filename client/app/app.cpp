// App's lifecycle: start-up, shut-down, what start-up publishes, the window operations and the
// two settings methods.

#include "orvanlink/app/app.hpp"

#include <thread>

#include "orvanlink/protect/protect.hpp"
#include "reach.hpp"

namespace orvanlink::app {

App::App(std::shared_ptr<launcher::ProcessTracker> tracker)
    : launch_(tracker ? std::move(tracker) : std::make_shared<launcher::ProcessTracker>()),
      reach_(std::make_shared<detail::ReachChecker>()),
      catalog_(std::make_shared<const Catalog>()) {
  exitListener_ =
      launch_->addExitListener([this](const launcher::ProcessExit& ended) { toolEnded(ended); });
}

App::~App() {
  // Checks still running end on their own; none of them reports or touches this App any more.
  reach_->stop();
  // Waits for a listener call in progress; tools that end later are no longer reported.
  launch_->removeExitListener(exitListener_);
}

void App::startup(std::shared_ptr<shell::WindowControl> ctx) {
  {
    std::lock_guard lock(pubMu_);
    ctx_ = ctx;
  }
  auto settingsTried = [this] {
    {
      std::lock_guard lock(pubMu_);
      settingsTried_ = true;
    }
    settingsTriedCv_.notify_all();
  };
  auto dir = settings::dataDir();
  if (!dir) {
    settingsTried();
    return;  // no folder: no store, no cache, no deferred maximise
  }
  {
    std::lock_guard lock(pubMu_);
    dataDir_ = *dir;
  }

  auto loaded = settings::load(*dir);
  // One retry; the second answer stands, store or not (a store may come beside an error when
  // only writing the defaults failed).
  if (loaded.error) loaded = settings::load(*dir);
  if (loaded.store) {
    std::lock_guard lock(pubMu_);
    cfg_ = loaded.store;
  }
  settingsTried();

  {
    // The cache holds a protected password per remote, thousands in a large catalog: one batch
    // opens them all with the key at hand instead of unlocking it for each value (two page
    // protection changes that every thread of the program feels), while the window starts.
    protect::Batch batch;
    loadCache();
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
  // Started tools keep running and nothing needs writing: every change was written when made.
  // Reachability checks stop: the page that asked is gone.
  reach_->stop();
}

std::shared_ptr<shell::WindowControl> App::window() const {
  std::lock_guard lock(pubMu_);
  return ctx_;
}

std::shared_ptr<settings::SettingsStore> App::store() const {
  std::lock_guard lock(pubMu_);
  return cfg_;
}

std::string App::dataDir() const {
  std::lock_guard lock(pubMu_);
  return dataDir_;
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

settings::Settings App::getSettings() {
  auto cfg = store();
  return cfg ? cfg->get() : settings::defaults();
}

std::string App::pageServerUrl() {
  {
    std::unique_lock lock(pubMu_);
    settingsTriedCv_.wait_for(lock, kSettingsWait, [this] { return settingsTried_; });
  }
  return getSettings().serverUrl;
}

Result<void> App::saveSettings(const settings::Settings& given) {
  auto cfg = store();
  if (!cfg) return fail("settings tidak siap");
  return cfg->update([&](settings::Settings& stored) { settings::applySave(stored, given); });
}

shell::Hooks bindHooks(const std::shared_ptr<App>& app) {
  shell::Hooks h;
  h.startup = [app](std::shared_ptr<shell::WindowControl> ctx) { app->startup(std::move(ctx)); };
  h.shutdown = [app](std::shared_ptr<shell::WindowControl> ctx) { app->shutdown(std::move(ctx)); };
  return h;
}

}  // namespace orvanlink::app
