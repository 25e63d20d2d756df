#include "published.hpp"

#include "orvanlink/common/text.hpp"
#include "orvanlink/common/u8path.hpp"

namespace orvanlink::app::detail {

void Published::setWindow(std::shared_ptr<shell::WindowControl> window) {
  std::lock_guard lock(mu_);
  window_ = std::move(window);
}

void Published::setDataDir(std::string dir) {
  std::lock_guard lock(mu_);
  dataDir_ = std::move(dir);
}

void Published::setStore(std::shared_ptr<settings::SettingsStore> store) {
  std::lock_guard lock(mu_);
  store_ = std::move(store);
}

void Published::markSettingsTried() {
  {
    std::lock_guard lock(mu_);
    settingsTried_ = true;
  }
  settingsTriedCv_.notify_all();
}

void Published::waitSettingsTried(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  settingsTriedCv_.wait_for(lock, limit, [this] { return settingsTried_; });
}

std::shared_ptr<shell::WindowControl> Published::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

std::shared_ptr<settings::SettingsStore> Published::store() const {
  std::lock_guard lock(mu_);
  return store_;
}

std::string Published::dataDir() const {
  std::lock_guard lock(mu_);
  return dataDir_;
}

std::string Published::dataFile(std::string_view name) const {
  const std::string dir = dataDir();
  if (dir.empty()) return {};
  return pathToUtf8(pathFromUtf8(dir) / std::string(name));
}

settings::Settings Published::settings() const {
  auto cfg = store();
  return cfg ? cfg->get() : settings::defaults();
}

void Published::setTransport(std::shared_ptr<sync::Transport> transport) {
  std::lock_guard lock(mu_);
  transport_ = std::move(transport);
}

std::shared_ptr<sync::Transport> Published::transport() const {
  std::lock_guard lock(mu_);
  return transport_;
}

Result<sync::Client> Published::client() const {
  auto cfg = store();
  if (!cfg) return fail("pengaturan belum siap");
  const settings::Settings s = cfg->get();
  if (trimSpace(s.serverUrl).empty() || trimSpace(s.apiToken).empty()) {
    return fail("server URL atau API token belum diatur");
  }
  std::shared_ptr<sync::Transport> transport = this->transport();
  if (transport) return sync::Client(s.serverUrl, s.apiToken, std::move(transport));
  return sync::Client(s.serverUrl, s.apiToken);
}

std::chrono::system_clock::time_point Published::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

}  // namespace orvanlink::app::detail
