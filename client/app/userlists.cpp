// The signed-in user's favourites and recent launches: which file, which user, the check
// against the installed catalog. The lists are this machine's only: nothing here talks to the
// server, and nothing of a catalog entry but its ids and tool goes into the file.

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "clock.hpp"
#include "fsinfo.hpp"
#include "orvanlink/common/u8path.hpp"
#include "orvanlink/fileio/file_lock.hpp"
#include "orvanlink/fileio/fileio.hpp"
#include "user_lists.hpp"

namespace orvanlink::app::detail {

namespace {

const models::ServerRemote* findEntry(const models::ServerDevice& d, std::string_view entryId) {
  if (!d.remotes) return nullptr;
  for (const auto& r : *d.remotes) {
    if (r.id == entryId) return &r;
  }
  return nullptr;
}

// The first device of the catalog with this id (the one the page shows).
const models::ServerDevice* findDevice(const Catalog& cat, std::string_view deviceId) {
  for (const auto& d : cat.devices) {
    if (d.id == deviceId) return &d;
  }
  return nullptr;
}

// The launches whose device and entry the catalog still has, each with the entry's tool as the
// catalog now names it. One pass over the catalog, whatever its size.
userlists::Lists inCatalog(userlists::Lists lists, const Catalog& cat) {
  std::unordered_map<std::string_view, const models::ServerDevice*> devices;
  for (const auto& r : lists.recents) devices.emplace(r.deviceId, nullptr);
  for (const auto& d : cat.devices) {
    auto it = devices.find(d.id);
    if (it != devices.end() && !it->second) it->second = &d;
  }
  std::vector<userlists::Recent> kept;
  for (const auto& r : lists.recents) {
    const models::ServerDevice* d = devices.find(r.deviceId)->second;
    const models::ServerRemote* e = d ? findEntry(*d, r.entryId) : nullptr;
    if (!e) continue;
    kept.push_back(r);
    kept.back().appType = e->appType;
  }
  lists.recents = std::move(kept);
  return lists;
}

// Moves a damaged file aside as "<file>.damaged-<UTC time>" (a number added when that name is
// taken), so it is kept for a look and never written over.
Result<void> setAside(const std::string& path, std::chrono::system_clock::time_point at) {
  std::string stamp = formatRfc3339Utc(at);
  std::erase_if(stamp, [](char ch) { return ch == '-' || ch == ':'; });
  const std::string base = path + ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 1; n < 100; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    const auto to = pathFromUtf8(target);
    if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) continue;
    std::filesystem::rename(pathFromUtf8(path), to, ec);
    // Another copy of the program may have moved it aside first.
    if (ec && !std::filesystem::exists(std::filesystem::symlink_status(pathFromUtf8(path)))) {
      return {};
    }
    if (ec) return fail("tidak dapat memindahkan berkas rusak " + path + ": " + ec.message());
    return {};
  }
  return fail("tidak dapat memindahkan berkas rusak " + path + ": terlalu banyak salinan");
}

// How long a change waits while another copy of the program changes the same file (a read, a
// change and a write of a small file: milliseconds, unless that copy hangs).
constexpr std::chrono::milliseconds kOtherCopyWait{3000};

// The lock between processes for a read-change-write of `path` (the data folder made first).
Result<fileio::FileLock> lockShared(const std::string& path) {
  if (auto r = fileio::makeDirs(pathToUtf8(pathFromUtf8(path).parent_path())); !r) {
    return std::unexpected(r.error());
  }
  return fileio::lockFile(path + ".lock", kOtherCopyWait);
}

}  // namespace

UserLists::UserLists(const Published& pub) : pub_(pub) {}

std::string UserLists::path(std::string_view user) const {
  const std::string dir = pub_.dataDir();
  if (dir.empty()) return {};
  return pathToUtf8(pathFromUtf8(dir) / userlists::fileName(user));
}

Result<void> UserLists::loadLocked(const std::string& user, const std::string& path) {
  // Read every time: another copy of the program may have changed the file since. Until this
  // read succeeds nobody's lists are held, so a failed read is tried again.
  lists_ = {};
  stuck_.reset();

  Result<userlists::Lists> read = userlists::Lists{};
  const auto size = entrySize(path);
  if (size && *size > static_cast<int64_t>(userlists::kMaxFileBytes)) {
    read = fail("berkas daftar pengguna terlalu besar");  // not read into memory at all
  } else {
    auto text = fileio::readFile(path, userlists::kMaxFileBytes);
    if (!text && !fileio::isRefused(text.error())) return std::unexpected(text.error());
    if (!text) read = std::unexpected(text.error());  // not a regular file: damaged
    if (text && *text) read = userlists::decodeFile(**text, user);
  }
  if (read) {
    lists_ = std::move(*read);
  } else if (auto moved = setAside(path, pub_.now()); !moved) {
    // The lists start empty either way; the damaged file must not be replaced by a change.
    stuck_ = moved.error();
  }
  return {};
}

Result<void> UserLists::storeLocked(const std::string& user, const std::string& path,
                                    userlists::Lists next) {
  if (stuck_) return std::unexpected(*stuck_);
  if (next == lists_) return {};
  const std::string text = userlists::encodeFile(user, next);
  // A file the next start would refuse to read is never written.
  if (text.size() > userlists::kMaxFileBytes) return fail("daftar favorit terlalu besar");
  if (auto r = fileio::replaceFile(path, text); !r) return r;
  lists_ = std::move(next);
  return {};
}

Result<userlists::Lists> UserLists::get(const std::string& user, const Catalog& cat) {
  if (user.empty()) return userlists::Lists{};
  const std::string path = this->path(user);
  if (path.empty()) return userlists::Lists{};
  userlists::Lists lists;
  {
    std::lock_guard lock(mu_);
    if (auto r = loadLocked(user, path); !r) return std::unexpected(r.error());
    lists = lists_;
  }
  return inCatalog(std::move(lists), cat);
}

Result<userlists::Lists> UserLists::setFavourite(const std::string& user, const Catalog& cat,
                                                 std::string_view deviceId, bool on) {
  if (user.empty()) return fail("belum login");
  if (deviceId.empty()) return fail("ID perangkat kosong");
  // Only a device the page can show is starred; unstarring works for any.
  if (on && !findDevice(cat, deviceId)) {
    return fail("perangkat tidak ada di katalog");
  }
  const std::string path = this->path(user);
  if (path.empty()) return fail("folder data tidak siap");
  userlists::Lists lists;
  {
    std::lock_guard lock(mu_);
    auto shared = lockShared(path);
    if (!shared) return std::unexpected(shared.error());
    if (auto r = loadLocked(user, path); !r) return std::unexpected(r.error());
    userlists::Lists next = lists_;
    userlists::setFavourite(next, deviceId, on);
    if (auto r = storeLocked(user, path, std::move(next)); !r) {
      return std::unexpected(r.error());
    }
    lists = lists_;
  }
  return inCatalog(std::move(lists), cat);
}

Result<userlists::Lists> UserLists::noteLaunch(const std::string& user, const Catalog& cat,
                                               std::string_view deviceId,
                                               std::string_view entryId) {
  if (user.empty()) return fail("belum login");
  if (deviceId.empty() || entryId.empty()) return fail("ID perangkat atau entri kosong");
  const models::ServerDevice* device = findDevice(cat, deviceId);
  const models::ServerRemote* entry = device ? findEntry(*device, entryId) : nullptr;
  if (!entry) return fail("entri tidak ada di katalog");
  const std::string path = this->path(user);
  if (path.empty()) return fail("folder data tidak siap");
  userlists::Recent launch{std::string(deviceId), std::string(entryId), entry->appType,
                           formatRfc3339Utc(pub_.now())};
  userlists::Lists lists;
  {
    std::lock_guard lock(mu_);
    auto shared = lockShared(path);
    if (!shared) return std::unexpected(shared.error());
    if (auto r = loadLocked(user, path); !r) return std::unexpected(r.error());
    userlists::Lists next = lists_;
    userlists::noteLaunch(next, std::move(launch));
    if (auto r = storeLocked(user, path, std::move(next)); !r) {
      return std::unexpected(r.error());
    }
    lists = lists_;
  }
  return inCatalog(std::move(lists), cat);
}

}  // namespace orvanlink::app::detail
