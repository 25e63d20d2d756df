// App's lifecycle: start-up, shut-down, what start-up publishes, the window operations and the
// two settings methods.

#include "orvanlink/app/app.hpp"

#include <thread>

namespace orvanlink::app {

App::App(std::shared_ptr<launcher::Manager> tracker)
    : launch_(tracker ? std::move(tracker) : launcher::NewManager()),
      catalog_(std::make_shared<const Catalog>()) {}

std::shared_ptr<App> NewApp(std::shared_ptr<launcher::Manager> tracker) {
  return std::make_shared<App>(std::move(tracker));
}

void App::startup(std::shared_ptr<shell::Context> ctx) {
  {
    std::lock_guard lock(pubMu_);
    ctx_ = ctx;
  }
  auto dir = settings::DataDir();
  if (!dir) return;  // no folder: no store, no cache, no deferred maximise
  {
    std::lock_guard lock(pubMu_);
    dataDir_ = *dir;
  }

  auto loaded = settings::Load(*dir);
  // One retry; the second answer stands, store or not (a store may come beside an error when
  // only writing the defaults failed).
  if (loaded.error) loaded = settings::Load(*dir);
  if (loaded.store) {
    std::lock_guard lock(pubMu_);
    cfg_ = loaded.store;
  }

  loadCache();

  // Touches nothing of the App: the thread holds its own reference to the context.
  if (ctx) {
    std::thread([ctx] {
      std::this_thread::sleep_for(kMaximiseDelay);
      ctx->maximise();
    }).detach();
  }
}

void App::shutdown(std::shared_ptr<shell::Context> /*ctx*/) {
  // Started tools keep running and nothing needs writing: every change was written when made.
}

std::shared_ptr<shell::Context> App::context() const {
  std::lock_guard lock(pubMu_);
  return ctx_;
}

std::shared_ptr<settings::Manager> App::store() const {
  std::lock_guard lock(pubMu_);
  return cfg_;
}

std::string App::dataDir() const {
  std::lock_guard lock(pubMu_);
  return dataDir_;
}

void App::MinimiseWindow() {
  if (auto c = context()) c->minimise();
}

void App::ToggleMaximise() {
  if (auto c = context()) c->toggleMaximise();
}

void App::CloseWindow() {
  if (auto c = context()) c->quit();
}

bool App::IsMaximised() {
  auto c = context();
  return c ? c->isMaximised() : false;
}

settings::Settings App::GetSettings() {
  auto cfg = store();
  return cfg ? cfg->Get() : settings::Defaults();
}

Result<void> App::SaveSettings(const settings::Settings& given) {
  auto cfg = store();
  if (!cfg) return fail("settings tidak siap");
  return cfg->Update([&](settings::Settings& stored) { settings::ApplySave(stored, given); });
}

shell::Hooks BindHooks(const std::shared_ptr<App>& app) {
  shell::Hooks h;
  h.startup = [app](std::shared_ptr<shell::Context> ctx) { app->startup(std::move(ctx)); };
  h.shutdown = [app](std::shared_ptr<shell::Context> ctx) { app->shutdown(std::move(ctx)); };
  return h;
}

}  // namespace orvanlink::app
