#pragma once
// What start-up publishes and every part of App reads: the window, the settings store, the data
// folder, the transport of the server clients, and the clock. Its lock is held only to copy a
// pointer or a text, never around a call out, so any part may ask while holding its own lock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"
#include "orvanlink/settings/settings.hpp"
#include "orvanlink/shell/shell.hpp"
#include "orvanlink/sync/cancel_token.hpp"
#include "orvanlink/sync/client.hpp"

namespace orvanlink::app::detail {

class Published {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  void setWindow(std::shared_ptr<shell::WindowControl> window);
  void setDataDir(std::string dir);
  void setStore(std::shared_ptr<settings::SettingsStore> store);
  // Start-up has tried to load the settings, with or without a store.
  void markSettingsTried();
  // Waits until start-up has tried to load the settings, at most `limit`.
  void waitSettingsTried(std::chrono::milliseconds limit) const;

  // Null / empty before start-up has set them, or when it could not.
  std::shared_ptr<shell::WindowControl> window() const;
  std::shared_ptr<settings::SettingsStore> store() const;
  std::string dataDir() const;
  // Full path of `name` in the data folder ("" without a data folder).
  std::string dataFile(std::string_view name) const;
  // A copy of the stored settings, or the defaults without a store.
  settings::Settings settings() const;

  // The transport every server client uses; null means the platform's own.
  void setTransport(std::shared_ptr<sync::Transport> transport);
  std::shared_ptr<sync::Transport> transport() const;
  // A client of the configured server; an error without a store, an address or a token.
  Result<sync::Client> client() const;
  // The request context of every server call; never cancelled.
  const sync::CancelTokenPtr& requests() const { return requests_; }

  // The wall clock (empty: the system's); set before the parts are used from other threads.
  void setClock(WallClock clock) { clock_ = std::move(clock); }
  const WallClock& clock() const { return clock_; }
  std::chrono::system_clock::time_point now() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable settingsTriedCv_;
  bool settingsTried_ = false;
  std::shared_ptr<shell::WindowControl> window_;
  std::shared_ptr<settings::SettingsStore> store_;
  std::string dataDir_;
  std::shared_ptr<sync::Transport> transport_;
  const sync::CancelTokenPtr requests_ = sync::CancelToken::create();
  WallClock clock_;
};

}  // namespace orvanlink::app::detail
