// The lists' rules, their file form and the file name, without an App.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvanlink/userlists/userlists.hpp"

using namespace orvanlink;
using userlists::Lists;
using userlists::Recent;

namespace {

// Checks the rules of the recent and favourite lists, their JSON form and their file names by
// calling the userlists functions directly on plain values. One helper builds launches whose times
// differ by a chosen number of seconds, which must stay below 50 to give a valid time, and another
// flattens the recents for comparison. The tests then go from changing lists in memory, through
// encoding and decoding, to the names the files get.
Recent launch(const std::string& device, const std::string& entry, int second = 0) {
  return Recent{device, entry, "SSH", "2026-12-16T04:05:" + std::to_string(10 + second) + "Z"};
}

// Leaves out the time, so a comparison shows position and identity only; times are checked
// separately.
std::vector<std::string> order(const Lists& l) {
  std::vector<std::string> out;
  for (const auto& r : l.recents) out.push_back(r.deviceId + "/" + r.entryId);
  return out;
}

TEST(UserLists, RecentsAreNewestFirstOncePerEntryAndTenAtMost) {
  Lists l;
  for (int i = 0; i < 12; ++i) userlists::noteLaunch(l, launch("d" + std::to_string(i), "e", i));
  // Stops the test here on a wrong size, since front and back below need a list that is not empty.
  ASSERT_EQ(l.recents.size(), userlists::kMaxRecents);
  EXPECT_EQ(order(l).front(), "d11/e");
  EXPECT_EQ(order(l).back(), "d2/e");  // d0 and d1 fell off

  // A repeat moves to the top with its new time; the same device's other entry is another one.
  userlists::noteLaunch(l, launch("d5", "e", 40));
  // This new pair makes eleven entries, so the oldest, d2/e, drops off the end.
  userlists::noteLaunch(l, launch("d5", "f", 41));
  EXPECT_EQ(order(l), (std::vector<std::string>{"d5/f", "d5/e", "d11/e", "d10/e", "d9/e", "d8/e",
                                                "d7/e", "d6/e", "d4/e", "d3/e"}));
  // Second 40 gives 10 + 40 = 50; the first launch of d5 had 15, so the repeat replaced the time
  // as well.
  EXPECT_EQ(l.recents[1].at, "2026-12-16T04:05:50Z");

  userlists::setFavourite(l, "b", true);
  userlists::setFavourite(l, "a", true);
  // Adding a favourite again neither duplicates nor moves it, and removing one that is not there
  // changes nothing.
  userlists::setFavourite(l, "b", true);
  userlists::setFavourite(l, "zz", false);
  EXPECT_EQ(l.favourites, (std::vector<std::string>{"b", "a"}));
  userlists::setFavourite(l, "b", false);
  EXPECT_EQ(l.favourites, (std::vector<std::string>{"a"}));

  // The file reads back as the same lists, for its own user only.
  const auto back = userlists::decodeFile(userlists::encodeFile("demo", l), "demo");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, l);
  // The user name is compared with its case, so "Demo" cannot open the lists of "demo".
  EXPECT_FALSE(userlists::decodeFile(userlists::encodeFile("demo", l), "Demo"));
}

TEST(UserLists, FilesThatAreNotTheirUsersListsAreRefused) {
  // White space after a JSON object is still valid JSON, so only the size limit can refuse the
  // text built from this.
  const std::string big(userlists::kMaxFileBytes + 1, ' ');
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"not JSON", R"({"user": "demo", "favourites": [)"},
      {"empty", ""},
      {"a list", "[]"},
      {"no user", R"({"favourites": []})"},
      {"another user", R"({"user": "teknisi", "favourites": []})"},
      {"favourites not a list", R"({"user": "demo", "favourites": "d1"})"},
      {"a favourite not text", R"({"user": "demo", "favourites": [1]})"},
      {"recents not a list", R"({"user": "demo", "recents": {}})"},
      {"a launch not an object", R"({"user": "demo", "recents": ["d1"]})"},
      {"a launch without its entry", R"({"user": "demo", "recents": [{"device_id": "d1"}]})"},
      {"a time of the wrong type",
       R"({"user": "demo", "recents": [{"device_id": "d", "entry_id": "e", "at": 5}]})"},
      {"too big", R"({"user": "demo"})" + big},
  };
  for (const auto& tc : bad) EXPECT_FALSE(userlists::decodeFile(tc.text, "demo")) << tc.name;

  // A file edited by hand comes back as lists the rules could have made.
  auto edited = userlists::decodeFile(
      R"({"user": "demo", "favourites": ["a", "", "a", "b"], "recents": [)"
      R"({"device_id": "d", "entry_id": "1"}, {"device_id": "d", "entry_id": "1"},)"
      R"({"device_id": "d", "entry_id": "2"}, {"device_id": "d", "entry_id": "3"},)"
      R"({"device_id": "d", "entry_id": "4"}, {"device_id": "d", "entry_id": "5"},)"
      R"({"device_id": "d", "entry_id": "6"}, {"device_id": "d", "entry_id": "7"},)"
      R"({"device_id": "d", "entry_id": "8"}, {"device_id": "d", "entry_id": "9"},)"
      R"({"device_id": "d", "entry_id": "10"}, {"device_id": "d", "entry_id": "11"}]})",
      "demo");
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(edited->favourites, (std::vector<std::string>{"a", "b"}));
  // Twelve launches are listed, but entry 1 appears twice. That leaves eleven, and the cap drops
  // the last, entry 11. File order is kept, as these launches have no time to sort by.
  ASSERT_EQ(edited->recents.size(), userlists::kMaxRecents);
  EXPECT_EQ(edited->recents.front().entryId, "1");
  EXPECT_EQ(edited->recents.back().entryId, "10");
  // Both lists may be missing; the user may not, as the table above shows.
  EXPECT_TRUE(userlists::decodeFile(R"({"user": "demo"})", "demo"));
}

TEST(UserLists, FileNamesAreSafeForAnyUserName) {
  // The last two names share their first 200 characters, so simply cutting long names would give
  // both the same file.
  const std::string names[] = {
      "demo", "Demo",       "../../etc/passwd",    "a\\b:c*?\"<>|",
      "CON",  "ñandú 用户", std::string(300, 'x'), std::string(200, 'x') + "y"};
  std::vector<std::string> seen;
  for (const auto& user : names) {
    const std::string f = userlists::fileName(user);
    EXPECT_EQ(f.rfind("userlists-", 0), 0u) << f;
    EXPECT_EQ(f.substr(f.size() - 5), ".json") << f;
    // The prefix is 10 characters and the ending 5, so the part between them is 15 shorter than
    // the whole name.
    const std::string middle = f.substr(10, f.size() - 15);
    EXPECT_EQ(middle.find_first_not_of("0123456789abcdef-"), std::string::npos) << f;
    // Two hex digits per byte would turn the 300-character name into 600, so long names need a
    // shorter form.
    EXPECT_LE(f.size(), 200u) << f;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), f), 0) << "shared by two users: " << f;
    seen.push_back(f);
  }
  // Pins the exact form for a short name, its bytes in lower-case hex: d is 64, e 65, m 6d, o 6f.
  // Changing it would leave existing files unfound.
  EXPECT_EQ(userlists::fileName("demo"), "userlists-64656d6f.json");
}

}  // namespace
