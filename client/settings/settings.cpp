#include "orvanlink/settings/settings.hpp"

#include <filesystem>
#include <mutex>

#include "orvanlink/common/u8path.hpp"
#include "orvanlink/fileio/fileio.hpp"
#include "orvanlink/protect/protect.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

Settings defaults() {
  Settings s;
  s.serverUrl = std::string(kDefaultServerUrl);
  s.exePaths.emplace();
  s.autoLockMin = kDefaultAutoLockMin;
  s.pipeDelayMs = kDefaultPipeDelayMs;
  s.pingTimeoutMs = kDefaultPingTimeoutMs;
  s.remoteCrud = true;
  return s;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)), data_(defaults()) {}

Settings SettingsStore::normalize(Settings s) {
  if (!s.exePaths) s.exePaths.emplace();
  if (detail::isBlank(s.serverUrl)) s.serverUrl = std::string(kDefaultServerUrl);
  if (s.autoLockMin <= 0) s.autoLockMin = kDefaultAutoLockMin;
  if (s.pipeDelayMs <= 0) s.pipeDelayMs = kDefaultPipeDelayMs;
  if (s.pingTimeoutMs <= 0) s.pingTimeoutMs = kDefaultPingTimeoutMs;
  return s;
}

Settings SettingsStore::get() const {
  std::shared_lock lock(mu_);
  // Copying the record copies the map: the caller's exePaths shares nothing with the store.
  return data_;
}

Result<void> SettingsStore::update(const std::function<void(Settings&)>& change) {
  std::unique_lock lock(mu_);
  change(data_);
  data_ = normalize(std::move(data_));
  return persist();
}

Result<void> SettingsStore::persist() const {
  auto bytes = encodeFile(data_);
  if (!bytes) return fail(bytes.error());
  // A file the next start would refuse to read is never written.
  if (bytes->size() > kMaxFileBytes) return fail("pengaturan terlalu besar untuk disimpan");
  return fileio::replaceFile(path_, *bytes);
}

LoadResult load(const std::string& dataDir) {
  if (auto r = fileio::makeDirs(dataDir); !r) return {nullptr, r.error()};
  std::string path = pathToUtf8(pathFromUtf8(dataDir) / kFileName);
  std::shared_ptr<SettingsStore> store(new SettingsStore(std::move(path)));

  auto text = fileio::readFile(store->path_, kMaxFileBytes);
  if (!text) return {nullptr, text.error()};
  if (!*text) {
    // First start: the file appears holding the defaults. The store is good even when that
    // write fails; the caller gets both.
    auto written = store->persist();
    if (!written) return {store, written.error()};
    return {store, std::nullopt};
  }

  Settings s = defaults();
  if (auto r = detail::decodeFile(**text, s); !r) return {nullptr, r.error()};
  if (protect::isProtected(s.apiToken)) {
    // A token that cannot be opened (a file copied from another account, a lost key) loads as
    // no token; the file keeps it until the next write.
    auto plain = protect::unprotect(s.apiToken);
    s.apiToken = plain ? std::move(*plain) : std::string();
  }
  store->data_ = SettingsStore::normalize(std::move(s));
  return {store, std::nullopt};
}

}  // namespace orvanlink::settings
