// The JSON forms of the lists: the page's answer and the user's file.

#include <unordered_set>

#include "orvanlink/userlists/userlists.hpp"

namespace orvanlink::userlists {

namespace {

void writeLists(jsonio::Writer& w, const Lists& lists) {
  w.key("favourites");
  w.stringList(lists.favourites);
  w.key("recents");
  w.beginArray();
  for (const auto& r : lists.recents) {
    w.beginObject();
    w.field("device_id", r.deviceId);
    w.field("entry_id", r.entryId);
    w.field("app_type", r.appType);
    w.field("at", r.at);
    w.endObject();
  }
  w.endArray();
}

Error shapeError(std::string_view what) {
  return Error("berkas daftar pengguna tidak valid: " + std::string(what));
}

Result<Recent> readRecent(const jsonio::Value& v) {
  if (auto r = jsonio::expectObject(v, "recents"); !r) return std::unexpected(r.error());
  Recent out;
  if (auto r = jsonio::readString(v, "device_id", out.deviceId); !r)
    return std::unexpected(r.error());
  if (auto r = jsonio::readString(v, "entry_id", out.entryId); !r)
    return std::unexpected(r.error());
  if (auto r = jsonio::readString(v, "app_type", out.appType); !r)
    return std::unexpected(r.error());
  if (auto r = jsonio::readString(v, "at", out.at); !r) return std::unexpected(r.error());
  if (out.deviceId.empty() || out.entryId.empty()) {
    return std::unexpected(shapeError("peluncuran tanpa ID perangkat atau entri"));
  }
  return out;
}

}  // namespace

void writeJson(jsonio::Writer& w, const Lists& lists) {
  w.beginObject();
  writeLists(w, lists);
  w.endObject();
}

std::string encodeFile(std::string_view user, const Lists& lists) {
  jsonio::Writer w(true);
  w.beginObject();
  w.field("user", user);
  writeLists(w, lists);
  w.endObject();
  return w.take();
}

Result<Lists> decodeFile(std::string_view text, std::string_view user) {
  if (text.size() > kMaxFileBytes) return std::unexpected(shapeError("terlalu besar"));
  auto doc = jsonio::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto r = jsonio::expectObject(*doc, "berkas"); !r) return std::unexpected(r.error());
  std::string owner;
  if (auto r = jsonio::readString(*doc, "user", owner); !r) return std::unexpected(r.error());
  if (owner != user) return std::unexpected(shapeError("milik pengguna lain"));

  std::optional<std::vector<std::string>> favourites;
  if (auto r = jsonio::readStringList(*doc, "favourites", favourites); !r) {
    return std::unexpected(r.error());
  }
  std::optional<std::vector<Recent>> recents;
  auto readOne = [](const jsonio::Value& v, Recent& out) -> Result<void> {
    auto r = readRecent(v);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
  };
  if (auto r = jsonio::readList(*doc, "recents", recents, readOne); !r) {
    return std::unexpected(r.error());
  }

  // Through the rules, so a file edited by hand still gives lists the rules could have made.
  Lists out;
  if (favourites) {
    std::unordered_set<std::string_view> seen;
    for (const auto& id : *favourites) {
      if (!id.empty() && seen.insert(id).second) out.favourites.push_back(id);
    }
  }
  if (recents) {
    for (auto it = recents->rbegin(); it != recents->rend(); ++it) noteLaunch(out, std::move(*it));
  }
  return out;
}

}  // namespace orvanlink::userlists
