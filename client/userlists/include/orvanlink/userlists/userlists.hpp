#pragma once
// One user's favourites and recent launches on this machine: the record, the rules that change
// it, and its two JSON forms (the user's file in the data folder and the page's answer). No
// form ever holds a password: a launch is remembered by its device and entry ids only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/jsonio/jsonio.hpp"

namespace orvanlink::userlists {

// How many launches are remembered.
inline constexpr size_t kMaxRecents = 10;
// A file larger than this is not read (it is not one this program wrote), and no write makes one.
inline constexpr size_t kMaxFileBytes = 4u << 20;

// One launch of a catalog entry: which device and entry, the entry's tool, and when (UTC,
// "2026-12-16T04:05:06Z").
struct Recent {
  std::string deviceId;
  std::string entryId;
  std::string appType;
  std::string at;

  bool operator==(const Recent&) const = default;
};

struct Lists {
  std::vector<std::string> favourites;  // device ids in the order they were starred, each once
  std::vector<Recent> recents;  // newest first, one per device and entry, kMaxRecents at most

  bool operator==(const Lists&) const = default;
};

// Stars (appends once) or unstars a device.
void setFavourite(Lists& lists, std::string_view deviceId, bool on);

// Puts `launch` first; an earlier launch of the same entry of the same device is dropped, and
// the oldest beyond kMaxRecents fall off.
void noteLaunch(Lists& lists, Recent launch);

// The page's form: {"favourites":[...],"recents":[{"device_id","entry_id","app_type","at"},...]}.
void writeJson(jsonio::Writer& w, const Lists& lists);

// The file's text for `user` (the file names its user, two-space indentation).
std::string encodeFile(std::string_view user, const Lists& lists);

// Reads a file written for `user`. Anything else fails: not JSON, another shape, another user's
// file, more than kMaxFileBytes. Duplicates and surplus launches are dropped as the rules would.
Result<Lists> decodeFile(std::string_view text, std::string_view user);

// The file's name for `user`, safe whatever the name holds (on every file system, in any case):
// "userlists-<hex of the name>.json"; a long name gives its first bytes in hex and a hash of the
// whole, and the user recorded inside the file tells two such names apart.
std::string fileName(std::string_view user);

}  // namespace orvanlink::userlists
