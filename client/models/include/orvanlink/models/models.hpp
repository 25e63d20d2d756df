#pragma once
// The catalog records shared by the server, cache.json and the page, with their one JSON form.
//
// JSON form: every member is always written, in field order; lists are either absent (written
// as null) or present (written as an array, [] when empty). On reading, a missing member or
// null leaves a scalar at its zero value and a list absent; a member of the wrong type fails
// the whole read; unknown members are ignored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/jsonio/jsonio.hpp"

namespace orvanlink::models {

// One remote-access entry of a device (the device's JSON key for the list is "credentials").
struct ServerRemote {
  std::string id;          // id
  std::string appType;     // app_type
  std::string remoteId;    // remote_id
  std::string username;    // username
  std::string password;    // password_enc: the plain password (protected only in cache.json)
  std::string customPath;  // custom_path
  std::string extraArgs;   // extra_args

  bool operator==(const ServerRemote&) const = default;
};

// One device of the catalog.
struct ServerDevice {
  std::string id;                                    // id
  std::string name;                                  // name
  std::string category;                              // category
  std::string locationId;                            // location_id
  std::string location;                              // location
  std::string ipAddress;                             // ip_address
  std::optional<std::vector<std::string>> photos;    // photos
  int64_t coverIndex = 0;                            // cover_index
  std::string status;                                // status
  std::string notes;                                 // notes
  std::optional<std::vector<ServerRemote>> remotes;  // credentials
  std::string createdAt;                             // created_at
  std::string updatedAt;                             // updated_at

  bool operator==(const ServerDevice&) const = default;
};

struct SyncCategory {
  std::string name;         // name
  int64_t deviceCount = 0;  // device_count

  bool operator==(const SyncCategory&) const = default;
};

struct SyncLocation {
  std::string id;           // id
  std::string name;         // name
  std::string color;        // color
  int64_t deviceCount = 0;  // device_count

  bool operator==(const SyncLocation&) const = default;
};

// The body of the sync endpoint.
struct SyncPayload {
  std::string syncedAt;                                 // synced_at
  std::optional<std::vector<SyncCategory>> categories;  // categories
  std::optional<std::vector<SyncLocation>> locations;   // locations
  std::optional<std::vector<ServerDevice>> devices;     // devices

  bool operator==(const SyncPayload&) const = default;
};

// The connection status reported to the page.
struct Status {
  bool connected = false;        // connected
  std::string serverUrl;         // server_url
  int64_t devices = 0;           // devices
  int64_t categories = 0;        // categories
  std::string message;           // message
  bool hasServerConfig = false;  // has_server_config
  // plain_http: the server address sends the token and passwords unencrypted to another machine.
  bool plainHttp = false;

  bool operator==(const Status&) const = default;
};

// What one catalog may hold. The body and the cache file are refused at the first record or
// text beyond these, before it is read: a few bytes of JSON become hundreds of bytes of records
// (an empty device is over 400), so a body of the largest size a server may send could
// otherwise hold gigabytes. Generous: no real catalog comes near them. The totals bound what
// the per-device limits allow across the catalog.
struct CatalogLimits {
  std::size_t devices = 200'000;
  std::size_t locations = 200'000;
  std::size_t categories = 200'000;
  std::size_t entriesPerDevice = 100;  // a device's "credentials"
  std::size_t entries = 1'000'000;
  std::size_t photosPerDevice = 100;
  std::size_t photos = 1'000'000;
  std::size_t textBytes = 65'536;  // each text, in bytes of UTF-8
  // cache.json holds each password in protected form, longer than the plain text (Base64 of the
  // text and what protection adds); start-up holds the plain text to textBytes.
  std::size_t protectedTextBytes = 98'304;
};
inline constexpr CatalogLimits kCatalogLimits{};
// The code of a reader's error for a limit met; its text names the limit
// ("katalog melebihi batas 200.000 perangkat").
inline constexpr int kLimitCode = -2000;
inline bool isLimit(const Error& e) {
  return e.code == kLimitCode;
}

// Readers: `v` is one JSON value. Null leaves the record unchanged (callers start from a fresh
// record); anything but an object or null fails. These read a document tree; the body and the
// cache file are read without one (readJson, parseCacheCatalog).
Result<void> read(const jsonio::Value& v, ServerRemote& out);
Result<void> read(const jsonio::Value& v, ServerDevice& out);
Result<void> read(const jsonio::Value& v, SyncCategory& out);
Result<void> read(const jsonio::Value& v, SyncLocation& out);
Result<void> read(const jsonio::Value& v, Status& out);
// The payload's own reading: `categories` may come as records or as plain names, and no shape
// of it fails the read (a shape that fits neither gives a present, empty list; a missing member
// gives a present, empty list; null gives an absent list). Everything else is strict. On failure
// `out` is left unchanged.
Result<void> read(const jsonio::Value& v, SyncPayload& out);

// Reads a list member of `obj` by the list convention (missing/null -> absent).
Result<void> readDevices(const jsonio::Value& obj, std::string_view key,
                         std::optional<std::vector<ServerDevice>>& out);
Result<void> readCategories(const jsonio::Value& obj, std::string_view key,
                            std::optional<std::vector<SyncCategory>>& out);
Result<void> readLocations(const jsonio::Value& obj, std::string_view key,
                           std::optional<std::vector<SyncLocation>>& out);

// Reads the server's body (the bytes of one JSON value) straight into a payload, by the rules
// of read(Value, SyncPayload) above, to the error text, without building a document tree, and
// within the limits above: the first list or text beyond one stops the reading with the
// limit's error (kLimitCode), whatever the rest of the body holds. On failure `out` is left
// unchanged.
Result<void> readJson(std::string_view body, SyncPayload& out,
                      const CatalogLimits& limits = kCatalogLimits);
Result<SyncPayload> parseSyncPayload(std::string_view body,
                                     const CatalogLimits& limits = kCatalogLimits);
// Reads the catalog part of cache.json the same way: the text must be an object; `devices`,
// `categories` and `locations` are lists of records by the list convention (the categories as
// strictly as the others), `synced_at` text; each member is taken at its first appearance. The
// same limits hold, with protectedTextBytes for the passwords.
Result<SyncPayload> parseCacheCatalog(std::string_view text,
                                      const CatalogLimits& limits = kCatalogLimits);

// Bytes a record holds on the heap beyond its own size: its texts and lists, with 16 bytes of
// the allocator's bookkeeping per block. An estimate of what a catalog costs in memory, for
// keeping that cost bounded (footprint of a list: ownedBytes plus the list object itself).
std::size_t ownedBytes(const std::string& s);
std::size_t ownedBytes(const ServerRemote& r);
std::size_t ownedBytes(const ServerDevice& d);
std::size_t ownedBytes(const SyncCategory& c);
std::size_t ownedBytes(const SyncLocation& l);
template <class T>
std::size_t ownedBytes(const std::vector<T>& list) {
  std::size_t n = list.capacity() == 0 ? 0 : list.capacity() * sizeof(T) + 16;
  for (const T& item : list) n += ownedBytes(item);
  return n;
}
template <class T>
std::size_t ownedBytes(const std::optional<std::vector<T>>& list) {
  return list ? ownedBytes(*list) : 0;
}

// Writers: one JSON object per record, members in field order.
void write(jsonio::Writer& w, const ServerRemote& r);
void write(jsonio::Writer& w, const ServerDevice& d);
// The device with each entry's `password_enc` written as `password(entry)` instead (the cache
// stores passwords in protected form without copying the catalog).
void write(jsonio::Writer& w, const ServerDevice& d,
           const std::function<std::string_view(const ServerRemote&)>& password);
// The page's form of a device: each entry's `password_enc` is written empty whatever it holds,
// and two members follow the entry's own: `has_password` (whether it holds one) and
// `tool_kind` (kindOf(app_type), the launcher's key for the entry's tool). No password ever
// reaches the page; it launches an entry by its identifiers.
using ToolKindOf = std::string_view (*)(std::string_view appType);
void writeForPage(jsonio::Writer& w, const ServerDevice& d, ToolKindOf kindOf);
void write(jsonio::Writer& w, const SyncCategory& c);
void write(jsonio::Writer& w, const SyncLocation& l);
void write(jsonio::Writer& w, const Status& s);
// The program itself never sends a payload; this serves the demo server, tools and tests.
void write(jsonio::Writer& w, const SyncPayload& p);

// Writes an optional list: null when absent, else an array of its records.
template <class T>
void writeList(jsonio::Writer& w, const std::optional<std::vector<T>>& list) {
  if (!list) {
    w.null();
    return;
  }
  w.beginArray();
  for (const T& item : *list) write(w, item);
  w.endArray();
}

// Compact JSON text of one record or list.
template <class T>
std::string toJson(const T& rec) {
  jsonio::Writer w;
  write(w, rec);
  return w.take();
}

}  // namespace orvanlink::models
