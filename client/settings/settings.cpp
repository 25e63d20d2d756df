#include "orvanlink/settings/settings.hpp"

#include <filesystem>
#include <mutex>

#include "orvanlink/common/u8path.hpp"
#include "orvanlink/fileio/fileio.hpp"
#include "orvanlink/protect/protect.hpp"
#include "settings_internal.hpp"

namespace orvanlink::settings {

Settings Defaults() {
  Settings s;
  s.ServerURL = std::string(kDefaultServerURL);
  s.ExePaths.emplace();
  s.AutoLockMin = kDefaultAutoLockMin;
  s.PipeDelayMs = kDefaultPipeDelayMs;
  s.PingTimeoutMs = kDefaultPingTimeoutMs;
  s.RemoteCRUD = true;
  return s;
}

Manager::Manager(std::string path) : path_(std::move(path)), data_(Defaults()) {}

Settings Manager::normalize(Settings s) {
  if (!s.ExePaths) s.ExePaths.emplace();
  if (detail::isBlank(s.ServerURL)) s.ServerURL = std::string(kDefaultServerURL);
  if (s.AutoLockMin <= 0) s.AutoLockMin = kDefaultAutoLockMin;
  if (s.PipeDelayMs <= 0) s.PipeDelayMs = kDefaultPipeDelayMs;
  if (s.PingTimeoutMs <= 0) s.PingTimeoutMs = kDefaultPingTimeoutMs;
  return s;
}

Settings Manager::Get() const {
  std::shared_lock lock(mu_);
  // Copying the record copies the map: the caller's ExePaths shares nothing with the store.
  return data_;
}

Result<void> Manager::Update(const std::function<void(Settings&)>& change) {
  std::unique_lock lock(mu_);
  change(data_);
  data_ = normalize(std::move(data_));
  return persist();
}

Result<void> Manager::persist() const {
  auto bytes = EncodeFile(data_);
  if (!bytes) return fail(bytes.error());
  return fileio::replaceFile(path_, *bytes);
}

LoadResult Load(const std::string& dataDir) {
  if (auto r = fileio::makeDirs(dataDir); !r) return {nullptr, r.error()};
  std::string path = pathToUtf8(pathFromUtf8(dataDir) / kFileName);
  std::shared_ptr<Manager> store(new Manager(std::move(path)));

  auto text = fileio::readFile(store->path_);
  if (!text) return {nullptr, text.error()};
  if (!*text) {
    // First start: the file appears holding the defaults. The store is good even when that
    // write fails; the caller gets both.
    auto written = store->persist();
    if (!written) return {store, written.error()};
    return {store, std::nullopt};
  }

  Settings s = Defaults();
  if (auto r = detail::decodeFile(**text, s); !r) return {nullptr, r.error()};
  if (protect::IsProtected(s.APIToken)) {
    // A token that cannot be opened (a file copied from another account, a lost key) loads as
    // no token; the file keeps it until the next write.
    auto plain = protect::Unprotect(s.APIToken);
    s.APIToken = plain ? std::move(*plain) : std::string();
  }
  store->data_ = Manager::normalize(std::move(s));
  return {store, std::nullopt};
}

}  // namespace orvanlink::settings
