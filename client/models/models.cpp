/*
 * Turns JSON value trees into catalog records, writes the records back as JSON and estimates the
 * heap memory they hold. Each record's read passes readRecord a function that maps member names to
 * fields; list members call read again for each element, so a payload leads down to its devices
 * and from there to their remotes. The first strict failure travels straight back up as the
 * result, while categories go through a separate path that cannot fail. Writing descends the same
 * way, with a PasswordSource handed from writeDevice to writeRemote to decide what goes out as
 * password_enc. Member names must agree between the two directions, or a written record will not
 * read back.
 */
#include "orvanlink/models/models.hpp"

#include <utility>

namespace orvanlink::models {

namespace {

using jsonio::Value;

// The view points into the parsed document, so it is valid only as long as that document. The
// stored length is used, so a name containing NUL is compared whole.
std::string_view keyOf(const Value::Member& m) {
  return {m.name.GetString(), m.name.GetStringLength()};
}

// Scalar members: null leaves the zero value in place.
Result<void> text(const Value& v, std::string_view key, std::string& out) {
  // Null writes nothing at all, so with a repeated key an earlier value survives:
  // {"id":"a","id":null} leaves "a".
  if (v.IsNull()) return {};
  return jsonio::asString(v, key, out);
}

Result<void> integer(const Value& v, std::string_view key, int64_t& out) {
  if (v.IsNull()) return {};
  return jsonio::asInt64(v, key, out);
}

Result<void> boolean(const Value& v, std::string_view key, bool& out) {
  if (v.IsNull()) return {};
  return jsonio::asBool(v, key, out);
}

// A list value: null -> absent, array -> each element through readItem (by default Read, where
// a null element gives a fresh record), anything else fails.
template <class T, class ReadItem>
Result<void> list(const Value& v, std::string_view key, std::optional<std::vector<T>>& out,
                  ReadItem readItem) {
  // Unlike a scalar, a null list clears what an earlier repeated key stored.
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!v.IsArray()) return std::unexpected(jsonio::typeError(key, "array", v));
  // One default record per element is made up front, and each is filled in place by index. A null
  // element therefore needs no special case: its reader returns without touching the default.
  std::vector<T> items(v.Size());
  std::size_t i = 0;
  for (const Value& e : v.GetArray()) {
    // The first bad element ends the reading, and the local vector is dropped with `out` still
    // untouched.
    if (auto r = readItem(e, items[i++]); !r) return r;
  }
  out = std::move(items);
  return {};
}

// The element type selects the read overload, which is how a device's credentials reach the
// ServerRemote reader.
template <class T>
Result<void> list(const Value& v, std::string_view key, std::optional<std::vector<T>>& out) {
  return list(v, key, out, [](const Value& e, T& item) { return read(e, item); });
}

// An element has no name of its own, so type errors inside the list carry the list's key.
Result<void> textList(const Value& v, std::string_view key,
                      std::optional<std::vector<std::string>>& out) {
  return list(v, key, out, [key](const Value& e, std::string& item) { return text(e, key, item); });
}

// Null is the zero record; any other non-object fails the read.
Result<bool> beginRecord(const Value& v, std::string_view what) {
  // There are three outcomes: false for null (success, nothing to read), true for an object whose
  // members can be walked, and an error for everything else.
  if (v.IsNull()) return false;
  if (!v.IsObject()) return std::unexpected(jsonio::typeError(what, "objek", v));
  return true;
}

template <class T, class Fn>
Result<void> readRecord(const Value& v, std::string_view what, T& out, Fn&& member) {
  // `!isObj` asks whether the check failed, `!*isObj` whether the value was null. Mixing them up
  // would turn a null record into an error or walk the members of a non-object.
  auto isObj = beginRecord(v, what);
  if (!isObj) return std::unexpected(isObj.error());
  if (!*isObj) return {};
  // Members are walked once; with repeated keys the last one wins.
  for (const auto& m : v.GetObject()) {
    // Members go directly into `out`, so a failure leaves those read before it in place. A caller
    // that needs all or nothing must pass a scratch record, as the payload reader does.
    if (auto r = member(keyOf(m), m.value, out); !r) return r;
  }
  return {};
}

// The categories member, which never fails the payload: records, else plain names, else a
// present empty list.
std::optional<std::vector<SyncCategory>> readCategoriesLenient(const Value* v) {
  // The present, empty list is the fallback for each shape that fits neither reading; only an
  // explicit null gives an absent list.
  std::optional<std::vector<SyncCategory>> out = std::vector<SyncCategory>{};
  if (v == nullptr) return out;  // member missing: present, empty
  if (v->IsNull()) return std::nullopt;
  if (!v->IsArray()) return out;
  std::optional<std::vector<SyncCategory>> recs;
  // The attempt is all or nothing, because list() hands over its items only when each one was
  // read. ["A","B"] fails here and is read as names below; [{"name":"A"},"B"] fails both ways and
  // ends as an empty list. [] succeeds here.
  if (list(*v, "categories", recs)) return recs;
  std::optional<std::vector<std::string>> names;
  if (textList(*v, "categories", names)) {
    out->reserve(names->size());
    // A plain name carries no count, so device_count is 0. A null among the names becomes a
    // category with an empty name.
    for (auto& n : *names) out->push_back(SyncCategory{std::move(n), 0});
  }
  return out;
}

}  // namespace

Result<void> read(const Value& v, ServerRemote& out) {
  return readRecord(v, "credentials", out,
                    [](std::string_view k, const Value& m, ServerRemote& r) -> Result<void> {
                      if (k == "id") return text(m, k, r.id);
                      if (k == "app_type") return text(m, k, r.appType);
                      if (k == "remote_id") return text(m, k, r.remoteId);
                      if (k == "username") return text(m, k, r.username);
                      if (k == "password_enc") return text(m, k, r.password);
                      if (k == "custom_path") return text(m, k, r.customPath);
                      if (k == "extra_args") return text(m, k, r.extraArgs);
                      // A name that matches no field counts as success, which is what makes
                      // unknown members ignored.
                      return {};
                    });
}

Result<void> read(const Value& v, ServerDevice& out) {
  return readRecord(v, "devices", out,
                    [](std::string_view k, const Value& m, ServerDevice& d) -> Result<void> {
                      if (k == "id") return text(m, k, d.id);
                      if (k == "name") return text(m, k, d.name);
                      if (k == "category") return text(m, k, d.category);
                      if (k == "location_id") return text(m, k, d.locationId);
                      if (k == "location") return text(m, k, d.location);
                      if (k == "ip_address") return text(m, k, d.ipAddress);
                      if (k == "photos") return textList(m, k, d.photos);
                      if (k == "cover_index") return integer(m, k, d.coverIndex);
                      if (k == "status") return text(m, k, d.status);
                      if (k == "notes") return text(m, k, d.notes);
                      // A repeated "credentials" replaces the whole earlier list; the entries are
                      // not merged.
                      if (k == "credentials") return list(m, k, d.remotes);
                      if (k == "created_at") return text(m, k, d.createdAt);
                      if (k == "updated_at") return text(m, k, d.updatedAt);
                      return {};
                    });
}

Result<void> read(const Value& v, SyncCategory& out) {
  return readRecord(v, "categories", out,
                    [](std::string_view k, const Value& m, SyncCategory& c) -> Result<void> {
                      if (k == "name") return text(m, k, c.name);
                      if (k == "device_count") return integer(m, k, c.deviceCount);
                      return {};
                    });
}

Result<void> read(const Value& v, SyncLocation& out) {
  return readRecord(v, "locations", out,
                    [](std::string_view k, const Value& m, SyncLocation& l) -> Result<void> {
                      if (k == "id") return text(m, k, l.id);
                      if (k == "name") return text(m, k, l.name);
                      if (k == "color") return text(m, k, l.color);
                      if (k == "device_count") return integer(m, k, l.deviceCount);
                      return {};
                    });
}

Result<void> read(const Value& v, Status& out) {
  return readRecord(v, "status", out,
                    [](std::string_view k, const Value& m, Status& s) -> Result<void> {
                      if (k == "connected") return boolean(m, k, s.connected);
                      if (k == "server_url") return text(m, k, s.serverUrl);
                      if (k == "devices") return integer(m, k, s.devices);
                      if (k == "categories") return integer(m, k, s.categories);
                      if (k == "message") return text(m, k, s.message);
                      if (k == "has_server_config") return boolean(m, k, s.hasServerConfig);
                      if (k == "plain_http") return boolean(m, k, s.plainHttp);
                      return {};
                    });
}

Result<void> read(const Value& v, SyncPayload& out) {
  // Everything but the categories is read strictly into a scratch record first, so a failure
  // leaves `out` as it was.
  SyncPayload raw;
  // Points at the categories value inside `v`, or stays null when the member is missing. A
  // repeated key overwrites the pointer, so the last one counts here too.
  const Value* cats = nullptr;
  auto r = readRecord(v, "payload", raw,
                      [&](std::string_view k, const Value& m, SyncPayload& p) -> Result<void> {
                        if (k == "synced_at") return text(m, k, p.syncedAt);
                        if (k == "categories") {
                          // Only noted here and read after the walk, so the shape of the
                          // categories cannot stop the other members from being read.
                          cats = &m;
                          return {};
                        }
                        if (k == "locations") return list(m, k, p.locations);
                        if (k == "devices") return list(m, k, p.devices);
                        return {};
                      });
  if (!r) return r;
  // For a null payload the walk never runs and `cats` is still null, so the result has a present,
  // empty categories list while locations and devices are absent.
  raw.categories = readCategoriesLenient(cats);
  out = std::move(raw);
  return {};
}

// A list member: missing -> absent (unlike jsonio's readers, which leave `out` as it was).
template <class T>
Result<void> listMember(const Value& obj, std::string_view key,
                        std::optional<std::vector<T>>& out) {
  // `obj` must be a JSON object. FindMember returns the first match, so a repeated key counts at
  // its first appearance here, whereas readRecord lets the last one win. The key is passed with
  // its length because a string_view need not end in NUL.
  auto it = obj.FindMember(rapidjson::StringRef(key.data(), key.size()));
  if (it == obj.MemberEnd()) {
    out.reset();
    return {};
  }
  return list(it->value, key, out);
}

Result<void> readDevices(const Value& obj, std::string_view key,
                         std::optional<std::vector<ServerDevice>>& out) {
  return listMember(obj, key, out);
}

Result<void> readCategories(const Value& obj, std::string_view key,
                            std::optional<std::vector<SyncCategory>>& out) {
  return listMember(obj, key, out);
}

Result<void> readLocations(const Value& obj, std::string_view key,
                           std::optional<std::vector<SyncLocation>>& out) {
  return listMember(obj, key, out);
}

namespace {

// Where each entry's password_enc comes from: the entry itself, a replacement per entry (the
// cache's protected text) or nothing at all (the page's form, which adds has_password and
// tool_kind instead).
struct PasswordSource {
  // Borrowed from the caller, so the function must outlive the write call.
  const std::function<std::string_view(const ServerRemote&)>* replace = nullptr;
  ToolKindOf pageKind = nullptr;  // set: the page's form
};

void writeRemote(jsonio::Writer& w, const ServerRemote& r, const PasswordSource& src) {
  w.beginObject();
  w.field("id", r.id);
  w.field("app_type", r.appType);
  w.field("remote_id", r.remoteId);
  w.field("username", r.username);
  // The page's form is tested first, so it takes precedence over a replacement, and the stored
  // password is not written in that branch.
  if (src.pageKind) {
    w.field("password_enc", std::string_view());
  } else if (src.replace) {
    // Called once per entry; the view it returns must stay valid while the field is being written.
    w.field("password_enc", (*src.replace)(r));
  } else {
    w.field("password_enc", r.password);
  }
  w.field("custom_path", r.customPath);
  w.field("extra_args", r.extraArgs);
  if (src.pageKind) {
    // Taken from the record itself, since the password_enc written above is empty in this form.
    w.field("has_password", !r.password.empty());
    w.field("tool_kind", src.pageKind(r.appType));
  }
  w.endObject();
}

void writeDevice(jsonio::Writer& w, const ServerDevice& d, const PasswordSource& src) {
  w.beginObject();
  w.field("id", d.id);
  w.field("name", d.name);
  w.field("category", d.category);
  w.field("location_id", d.locationId);
  w.field("location", d.location);
  w.field("ip_address", d.ipAddress);
  w.key("photos");
  // Absent and empty stay distinct: null for no list, [] for an empty one, and the reader restores
  // each as it was.
  if (d.photos) {
    w.stringList(*d.photos);
  } else {
    w.null();
  }
  w.field("cover_index", d.coverIndex);
  w.field("status", d.status);
  w.field("notes", d.notes);
  w.key("credentials");
  if (!d.remotes) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& r : *d.remotes) writeRemote(w, r, src);
    w.endArray();
  }
  w.field("created_at", d.createdAt);
  w.field("updated_at", d.updatedAt);
  w.endObject();
}

}  // namespace

std::size_t ownedBytes(const std::string& s) {
  // Short texts live inside the string object itself.
  static const std::size_t inPlace = std::string().capacity();
  // A heap block is counted as capacity plus the terminating NUL plus 16 bytes of bookkeeping: a
  // capacity of 40 gives 40 + 1 + 16 = 57. A text that fits in place adds 0, because its bytes are
  // already part of the owning record's size.
  return s.capacity() > inPlace ? s.capacity() + 1 + 16 : 0;
}

std::size_t ownedBytes(const ServerRemote& r) {
  return ownedBytes(r.id) + ownedBytes(r.appType) + ownedBytes(r.remoteId) +
         ownedBytes(r.username) + ownedBytes(r.password) + ownedBytes(r.customPath) +
         ownedBytes(r.extraArgs);
}

std::size_t ownedBytes(const ServerDevice& d) {
  // The photos and remotes go through the header's templates, which add the array block and then
  // what each element owns. cover_index lies inside the record and adds nothing.
  return ownedBytes(d.id) + ownedBytes(d.name) + ownedBytes(d.category) + ownedBytes(d.locationId) +
         ownedBytes(d.location) + ownedBytes(d.ipAddress) + ownedBytes(d.photos) +
         ownedBytes(d.status) + ownedBytes(d.notes) + ownedBytes(d.remotes) +
         ownedBytes(d.createdAt) + ownedBytes(d.updatedAt);
}

std::size_t ownedBytes(const SyncCategory& c) {
  return ownedBytes(c.name);
}

std::size_t ownedBytes(const SyncLocation& l) {
  return ownedBytes(l.id) + ownedBytes(l.name) + ownedBytes(l.color);
}

void write(jsonio::Writer& w, const ServerRemote& r) {
  writeRemote(w, r, PasswordSource{});
}

void write(jsonio::Writer& w, const ServerDevice& d) {
  writeDevice(w, d, PasswordSource{});
}

void write(jsonio::Writer& w, const ServerDevice& d,
           const std::function<std::string_view(const ServerRemote&)>& password) {
  // `password` must hold a callable, since an empty std::function throws when the first entry is
  // written.
  writeDevice(w, d, PasswordSource{&password, nullptr});
}

void writeForPage(jsonio::Writer& w, const ServerDevice& d, ToolKindOf kindOf) {
  // `kindOf` must not be null: a set pointer is what selects the page's form in writeRemote.
  writeDevice(w, d, PasswordSource{nullptr, kindOf});
}

void write(jsonio::Writer& w, const SyncCategory& c) {
  w.beginObject();
  w.field("name", c.name);
  w.field("device_count", c.deviceCount);
  w.endObject();
}

void write(jsonio::Writer& w, const SyncLocation& l) {
  w.beginObject();
  w.field("id", l.id);
  w.field("name", l.name);
  w.field("color", l.color);
  w.field("device_count", l.deviceCount);
  w.endObject();
}

void write(jsonio::Writer& w, const Status& s) {
  w.beginObject();
  w.field("connected", s.connected);
  w.field("server_url", s.serverUrl);
  w.field("devices", s.devices);
  w.field("categories", s.categories);
  w.field("message", s.message);
  w.field("has_server_config", s.hasServerConfig);
  w.field("plain_http", s.plainHttp);
  w.endObject();
}

void write(jsonio::Writer& w, const SyncPayload& p) {
  w.beginObject();
  w.field("synced_at", p.syncedAt);
  // Categories go out as records even if they were read from plain names. An absent list must be
  // written as null rather than left out, because the payload reader takes a missing categories
  // member as a present, empty list.
  w.key("categories");
  writeList(w, p.categories);
  w.key("locations");
  writeList(w, p.locations);
  w.key("devices");
  writeList(w, p.devices);
  w.endObject();
}

}  // namespace orvanlink::models
