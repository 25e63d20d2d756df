// The rules that change the lists, and the file name of a user's lists.

#include <algorithm>
#include <cstdint>

#include "orvanlink/common/hex.hpp"
#include "orvanlink/userlists/userlists.hpp"

namespace orvanlink::userlists {

namespace {

// Names up to this many bytes are spelled out whole in the file name (twice as many hex digits,
// well within the 255 a file name may have).
constexpr size_t kWholeNameBytes = 64;

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

void setFavourite(Lists& lists, std::string_view deviceId, bool on) {
  auto& fav = lists.favourites;
  const auto it = std::find(fav.begin(), fav.end(), deviceId);
  if (on && it == fav.end()) fav.emplace_back(deviceId);
  if (!on && it != fav.end()) fav.erase(it);
}

void noteLaunch(Lists& lists, Recent launch) {
  auto& rec = lists.recents;
  std::erase_if(rec, [&](const Recent& r) {
    return r.deviceId == launch.deviceId && r.entryId == launch.entryId;
  });
  // Newest first: appended, then turned to the front.
  rec.push_back(std::move(launch));
  std::rotate(rec.begin(), rec.end() - 1, rec.end());
  if (rec.size() > kMaxRecents) rec.resize(kMaxRecents);
}

std::string fileName(std::string_view user) {
  std::string name = "userlists-";
  if (user.size() <= kWholeNameBytes) {
    appendHex(name, user);
  } else {
    appendHex(name, user.substr(0, kWholeNameBytes / 2));
    name += '-';
    const uint64_t h = fnv1a64(user);
    for (int shift = 56; shift >= 0; shift -= 8) {
      const char b = static_cast<char>((h >> shift) & 0xff);
      appendHex(name, std::string_view(&b, 1));
    }
  }
  name += ".json";
  return name;
}

}  // namespace orvanlink::userlists
