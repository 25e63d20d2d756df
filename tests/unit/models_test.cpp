/*
 * Pins down how JSON text becomes a SyncPayload and how the models are written back as JSON.
 * Bodies go through parseSyncPayload, and the outcome is compared with literal models, with the
 * payload toJson was given, or with what jsonio::parse followed by models::read makes of the same
 * text. Error messages are compared as well as success, so their exact wording is part of what is
 * held fixed. The tests share no state and can run in any order; the limit tests differ in that
 * one passes its own small CatalogLimits and the other relies on the defaults.
 */
#include "orvanlink/models/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvanlink;
using models::SyncCategory;
using models::SyncPayload;

namespace {

// Records a failure but does not end the calling test: on an error the caller gets a default
// payload. A caller that goes on to dereference an optional list must therefore assert that it is
// present, or be sure that the body holds it.
SyncPayload mustParse(std::string_view body) {
  auto p = models::parseSyncPayload(body);
  EXPECT_TRUE(p) << body << ": " << (p ? "" : p.error().message);
  return p ? *p : SyncPayload{};
}

}  // namespace

// Categories are read leniently: a wrong shape empties the list but never fails the payload.
// Objects and plain names are both accepted, though not mixed: [{"name":"A"},"B"] loses the valid
// "A" too. A null element fits either form and becomes an unnamed category with count 0.
TEST(Models, CategoriesShapes) {
  using Cats = std::optional<std::vector<SyncCategory>>;
  // An empty list that is present, which does not compare equal to std::nullopt. A missing member
  // gives this value, while an explicit null gives std::nullopt.
  const std::vector<SyncCategory> none;
  struct Case {
    const char* body;
    Cats want;
  };
  const Case cases[] = {
      {R"({"categories":[{"name":"Server","device_count":3},{"device_count":2},null]})",
       std::vector<SyncCategory>{{"Server", 3}, {"", 2}, {"", 0}}},
      {R"({"categories":["Kasir","Server",null]})",
       std::vector<SyncCategory>{{"Kasir", 0}, {"Server", 0}, {"", 0}}},
      {R"({"categories":[]})", none},
      {R"({"categories":null})", std::nullopt},
      {R"({})", none},
      {R"(null)", none},
      {R"({"categories":7})", none},
      {R"({"categories":{"name":"x"}})", none},
      {R"({"categories":"Server"})", none},
      {R"({"categories":[{"name":"A"},"B"]})", none},
      {R"({"categories":[{"name":"A","device_count":"2"}]})", none},
      {R"({"categories":[{"name":"A","device_count":1.5}]})", none},
      {R"({"categories":[[1]]})", none},
  };
  for (const auto& c : cases) {
    SyncPayload p = mustParse(c.body);
    EXPECT_EQ(p.categories, c.want) << c.body;
  }
}

TEST(Models, PayloadReadsDevicesAndLocationsBesideCategoryNames) {
  // The members x, unknown and extra have no counterpart in the models and must be passed over,
  // nested values included, without failing the read.
  SyncPayload p = mustParse(R"({
    "synced_at": "2024-05-01T10:00:00+07:00",
    "categories": ["Kasir"],
    "locations": [{"id":"L1","name":"Gudang","color":"#ff0000","device_count":1,"x":1}],
    "devices": [{"id":"d1","name":"PC Kasir 1","category":"Kasir","cover_index":2,
                 "photos":["a.png",null],"credentials":[{"app_type":"AnyDesk","remote_id":"123",
                 "password_enc":"rahasia","unknown":{"deep":[1,2]}}], "extra": true},
                {"id":"d2","credentials":null}, null]
  })");
  EXPECT_EQ(p.syncedAt, "2024-05-01T10:00:00+07:00");
  // ASSERT rather than EXPECT, because the next line dereferences the optional list.
  ASSERT_TRUE(p.locations);
  EXPECT_EQ(p.locations->at(0), (models::SyncLocation{"L1", "Gudang", "#ff0000", 1}));
  ASSERT_TRUE(p.devices);
  // The trailing null counts as a device, so three are expected; it is compared with a default
  // ServerDevice below.
  ASSERT_EQ(p.devices->size(), 3u);
  const auto& d = p.devices->at(0);
  EXPECT_EQ(d.coverIndex, 2);
  // A null photo keeps its place as an empty text, so the positions of the other photos do not
  // shift.
  EXPECT_EQ(d.photos, (std::vector<std::string>{"a.png", ""}));
  ASSERT_TRUE(d.remotes);
  EXPECT_EQ(d.remotes->at(0).appType, "AnyDesk");
  // The JSON member password_enc lands in the field password, and its text arrives unchanged.
  EXPECT_EQ(d.remotes->at(0).password, "rahasia");
  // The second device has "credentials":null, which leaves the list absent instead of empty.
  EXPECT_FALSE(p.devices->at(1).remotes);
  EXPECT_EQ(p.devices->at(2), models::ServerDevice{});
}

// Outside categories a wrong type fails the whole read. The table also covers a number one above
// the signed 64-bit maximum, a fraction, a root that is no object, a second value after the first,
// and bytes that are not UTF-8.
TEST(Models, WrongTypesRejectThePayload) {
  const char* bad[] = {
      R"({"devices":[{"id":"d1","cover_index":"2"}]})",
      R"({"devices":[{"cover_index":9223372036854775808}]})",
      R"({"devices":[{"cover_index":1.5}]})",
      R"({"devices":[{"credentials":[{"remote_id":123}]}]})",
      R"({"devices":[{"photos":"a.png"}]})",
      R"({"devices":{"id":"d1"}})",
      R"({"devices":["d1"]})",
      R"({"locations":[{"device_count":true}]})",
      R"({"synced_at":12})",
      R"([])",
      R"("text")",
      R"({"devices":[]} {})",
      "<html><body>hello</body></html>",
      "{\"devices\":[{\"name\":\"\xff\xfe\"}]}",
  };
  for (const char* body : bad) {
    SyncPayload p;
    // A marker set before the read: a payload reset to its defaults would otherwise look the same
    // as one left alone.
    p.syncedAt = "keep";
    auto r = models::readJson(body, p);
    EXPECT_FALSE(r) << body;
    EXPECT_EQ(p.syncedAt, "keep") << "a failed read must leave the payload alone: " << body;
  }
  // Whole numbers written with an exponent are still integers.
  EXPECT_EQ(mustParse(R"({"devices":[{"cover_index":2e0}]})").devices->at(0).coverIndex, 2);
}

TEST(Models, DeepNestingIsRejectedWithoutCrashing) {
  // The brackets balance, so depth is the only unusual thing about the syntax. A reader that
  // recursed once per level could exhaust the stack here and take the whole test process down with
  // it.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_FALSE(models::parseSyncPayload(deep));
  // The same depth placed inside a known text member of a device, so that the nested value is met
  // while a device is being read and not at the root.
  std::string inDevice =
      R"({"devices":[{"notes":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_FALSE(models::parseSyncPayload(inDevice));
}

TEST(Models, RoundTripKeepsAbsentAndPresentListsApart) {
  models::ServerDevice full;
  full.id = "d1";
  // Quotes, a two-byte UTF-8 character and, further down, a newline and backslashes make the round
  // trip depend on correct escaping.
  full.name = "Server \"Utama\" \xC3\xA9";
  full.photos = std::vector<std::string>{"photos/a.png"};
  full.coverIndex = -1;
  full.remotes = std::vector<models::ServerRemote>{
      {"r1", "RDP", "10.0.0.5", "admin", "p@ss\n", "C:\\x.exe", "/f"}};
  // Lists that are present but empty, in contrast to the default device added below, whose lists
  // are absent.
  models::ServerDevice empty;
  empty.id = "d2";
  empty.photos = std::vector<std::string>{};
  empty.remotes = std::vector<models::ServerRemote>{};

  SyncPayload p;
  p.syncedAt = "2024-01-01T00:00:00Z";
  p.categories = std::vector<SyncCategory>{{"Server", 2}};
  p.devices = std::vector<models::ServerDevice>{full, empty, models::ServerDevice{}};
  const std::string text = models::toJson(p);
  // Compares the result with the payload itself, so a parse error fails here just as a difference
  // does.
  EXPECT_EQ(models::parseSyncPayload(text), p);
  // locations was never set, and an absent list is written as null instead of being left out. For
  // categories the distinction matters on reading: a missing member comes back as an empty list,
  // null as an absent one.
  EXPECT_NE(text.find(R"("locations":null)"), std::string::npos);
  // Only the second device can match: the first has a photo and the third writes null.
  EXPECT_NE(text.find(R"("photos":[],"cover_index":0)"), std::string::npos);

  // Every member is written, in field order.
  EXPECT_EQ(models::toJson(models::ServerDevice{}),
            R"({"id":"","name":"","category":"","location_id":"","location":"",)"
            R"("ip_address":"","photos":null,"cover_index":0,"status":"","notes":"",)"
            R"("credentials":null,"created_at":"","updated_at":""})");
  EXPECT_EQ(models::toJson(models::ServerRemote{}),
            R"({"id":"","app_type":"","remote_id":"","username":"","password_enc":"",)"
            R"("custom_path":"","extra_args":""})");
  EXPECT_EQ(models::toJson(models::SyncLocation{"L", "N", "#fff", 3}),
            R"({"id":"L","name":"N","color":"#fff","device_count":3})");

  // The fields are filled by position, so their order in Status matters here. The differing counts
  // 10 and 2 would reveal a swap.
  models::Status st{true, "https://x", 10, 2, "", true, true};
  EXPECT_EQ(models::toJson(st),
            R"({"connected":true,"server_url":"https://x","devices":10,"categories":2,)"
            R"("message":"","has_server_config":true,"plain_http":true})");
  // Status is read back through the document tree: parse first, then models::read on the result.
  auto doc = jsonio::parse(models::toJson(st));
  ASSERT_TRUE(doc);
  models::Status back;
  ASSERT_TRUE(models::read(*doc, back));
  EXPECT_EQ(back, st);
}

// The body is read without a document tree; the tree reader is the reference it must match
// exactly: the same payload, or the same error text. The cases pick where the two ways of
// reading could part: which error comes first, syntax errors after a wrong type, repeated
// keys, lenient categories, numbers at the edges of the 64-bit range.
TEST(Models, BodyReaderMatchesTheTreeReader) {
  // In the second body a wrong type comes before a syntax error. The tree reader parses the whole
  // text before it looks at types, so it reports the syntax error; the body reader must also read
  // on after a wrong type to give the same text. 4294967296 is 2^32, so narrowing to 32 bits in
  // one reader only would show.
  const char* bodies[] = {
      R"({"devices":[{"id":5,"name":7}]})",
      R"({"devices":[{"id":5}], "locations": [}})",
      R"({"devices":[{"id":5}]} x)",
      R"({"devices":[{"photos":["a",1]}]})",
      R"({"devices":[{"photos":["a",{"x":1}]}]})",
      R"({"devices":[{"credentials":[{"id":"r"}, 3]}]})",
      R"({"devices":[{"credentials":{"id":"r"}}]})",
      R"({"devices":[{"notes":{"a":[1,{"b":2}]}}]})",
      R"({"devices":[{"cover_index":9223372036854775807},{"cover_index":-9223372036854775808}]})",
      R"({"devices":[{"cover_index":18446744073709551615}]})",
      R"({"devices":[{"cover_index":-9223372036854775809}]})",
      R"({"devices":[{"cover_index":1e300}]})",
      R"({"devices":[{"cover_index":-0.0, "status":null}]})",
      R"({"devices":[{"cover_index":4294967296, "x":[[[]]]}]})",
      R"({"devices":[{"id":"a","id":"b","photos":["x"],"photos":null}]})",
      R"({"devices":[{"id":"a"}],"devices":[{"id":"b"}],"devices":null})",
      R"({"categories":["A"],"categories":[{"name":"B"}]})",
      R"({"categories":[{"name":"B"}],"categories":5})",
      R"({"categories":[{"name":"B","x":{"y":[1]}},{"name":{"z":1}},"C"]})",
      R"({"categories":[{"device_count":[1]},null]})",
      R"({"categories":[null,"A",{"name":"B"}], "synced_at":"t"})",
      R"({"categories":[{"name":"A"},[1,[2]],"B"]})",
      R"({"categories":[1e400]})",
      R"({"synced_at":"a\u0000b","x":"\ud83d\ude00"})",
      R"({"synced_at":"\udc00"})",
      R"({"synced_at":"\ud800"})",
      R"({"locations":[{"device_count":1.5}],"devices":[{"id":1}]})",
      R"({"locations":[null,{"id":"L","color":null}]})",
      "null",
      "  {}  ",
      "[{}]",
      "true",
      "12",
      "",
      "{\"devices\":[{\"name\":\"x\"}]",
      "{\"a\":1,}",
  };
  for (const char* body : bodies) {
    models::SyncPayload tree;
    // Folds both steps into one result, with a parse error taking precedence. The return type is
    // spelled out because the two return statements have different types.
    Result<void> want = [&]() -> Result<void> {
      auto doc = jsonio::parse(body);
      if (!doc) return std::unexpected(doc.error());
      return models::read(*doc, tree);
    }();
    auto got = models::parseSyncPayload(body);
    // Must end the test on a mismatch: the branches below take the value or the error of both
    // results according to got alone.
    ASSERT_EQ(got.has_value(), want.has_value()) << body;
    if (got) {
      EXPECT_EQ(*got, tree) << body;
    } else {
      EXPECT_EQ(got.error().message, want.error().message) << body;
    }
  }
}

// What a catalog may hold, with small limits so each rule shows in a few bytes: the first
// record or text beyond a limit fails the read with a text naming it; exactly the limit is
// read; lists replaced by a repeated member and members nobody reads count for nothing.
TEST(Models, ContentBeyondTheLimitsIsRefused) {
  models::CatalogLimits small;
  small.devices = 3;
  small.locations = 2;
  small.categories = 2;
  // The per-device limit lies below the total so that each can be hit alone: two devices with 2
  // entries each pass this one, but their 4 entries exceed the total of 3. Photos are set up the
  // same way.
  small.entriesPerDevice = 2;
  small.entries = 3;
  small.photosPerDevice = 2;
  small.photos = 3;
  small.textBytes = 8;
  small.protectedTextBytes = 12;
  struct Case {
    const char* body;
    const char* error;  // nullptr: read
  };
  // Null elements count like any other, so {},null,{},null is four devices. A replaced list gives
  // its count back: 2 entries replaced by 1, plus 2 on the next device, make exactly 3 and are
  // read. Categories of a wrong type still count, although without the excess they would merely
  // empty the list.
  const Case cases[] = {
      {R"({"devices":[{},{},{}]})", nullptr},
      {R"({"devices":[{},{},{},{}]})", "katalog melebihi batas 3 perangkat"},
      {R"({"devices":[{},null,{},null]})", "katalog melebihi batas 3 perangkat"},
      {R"({"devices":[{},{}],"devices":[{},{}]})", nullptr},  // the last list counts
      {R"({"locations":[{},null,{}]})", "katalog melebihi batas 2 lokasi"},
      {R"({"categories":[{},{},{}]})", "katalog melebihi batas 2 kategori"},
      {R"({"categories":["a","b","c"]})", "katalog melebihi batas 2 kategori"},
      {R"({"categories":[1,[2],{"name":3}]})", "katalog melebihi batas 2 kategori"},
      {R"({"categories":["a","b"],"categories":["c","d"]})", nullptr},
      {R"({"devices":[{"credentials":[{},{},{}]}]})",
       "katalog melebihi batas 2 entri akses per perangkat"},
      {R"({"devices":[{"credentials":[{},{}]},{"credentials":[{},null]}]})",
       "katalog melebihi batas 3 entri akses"},
      {R"({"devices":[{"credentials":[{},{}],"credentials":[{}]},{"credentials":[{},{}]}]})",
       nullptr},
      {R"({"devices":[{"credentials":[{},{}],"credentials":null},{"credentials":[{},{}]}]})",
       nullptr},
      {R"({"devices":[{"credentials":[{},{}]}],"devices":[{"credentials":[{},{}]}]})", nullptr},
      {R"({"devices":[{"photos":["a",null,"c"]}]})", "katalog melebihi batas 2 foto per perangkat"},
      {R"({"devices":[{"photos":["a","b"]},{"photos":["c","d"]}]})",
       "katalog melebihi batas 3 foto"},
      {R"({"devices":[{"photos":["a","b"],"photos":[]},{"photos":["c","d"]}]})", nullptr},
      {R"({"devices":[{"notes":"12345678","photos":["12345678"]}]})", nullptr},
      {R"({"devices":[{"notes":"123456789"}]})",
       "katalog melebihi batas 8 byte untuk teks \"notes\""},
      {R"({"devices":[{"credentials":[{"password_enc":"123456789"}]}]})",
       "katalog melebihi batas 8 byte untuk teks \"password_enc\""},
      {R"({"devices":[{"photos":["123456789"]}]})",
       "katalog melebihi batas 8 byte untuk teks \"photos\""},
      {R"({"categories":["123456789"]})",
       "katalog melebihi batas 8 byte untuk teks \"categories\""},
      {R"({"categories":[{"name":"123456789"}]})",
       "katalog melebihi batas 8 byte untuk teks \"name\""},
      {R"({"synced_at":"123456789"})", "katalog melebihi batas 8 byte untuk teks \"synced_at\""},
      // Not read, not counted.
      {R"({"devices":[{"x":"123456789012","y":[{},{},{},{}]}],"z":[{},{},{},{}]})", nullptr},
      // The reading stops at the excess: a syntax error after it is never reached...
      {R"({"devices":[{},{},{},{}] x)", "katalog melebihi batas 3 perangkat"},
      // ...while a wrong type before it fails the read first, and nothing is built after it.
      {R"({"devices":[{"id":1},{},{},{}]})",
       "JSON tidak valid: nilai \"id\" harus teks, bukan angka"},
  };
  for (const Case& c : cases) {
    auto p = models::parseSyncPayload(c.body, small);
    if (!c.error) {
      // The message is evaluated only when the expectation fails, which is when p holds an error.
      EXPECT_TRUE(p) << c.body << ": " << p.error().message;
      continue;
    }
    ASSERT_FALSE(p) << c.body;
    EXPECT_EQ(p.error().message, c.error) << c.body;
    // Checks isLimit both ways: true for the texts that start with "katalog", false for the wrong
    // type in the last case.
    EXPECT_EQ(models::isLimit(p.error()), std::string_view(c.error).starts_with("katalog"))
        << c.body;
  }

  // cache.json holds the passwords in protected form, which may be longer.
  const char* cache = R"({"devices":[{"credentials":[{"password_enc":"olp1:1234567"}]}]})";
  // "olp1:1234567" is 12 bytes, exactly protectedTextBytes. The same text is refused by
  // parseSyncPayload, which holds passwords to the ordinary 8, and one more byte is refused here
  // too.
  EXPECT_TRUE(models::parseCacheCatalog(cache, small));
  EXPECT_FALSE(models::parseSyncPayload(cache, small));
  auto longer = models::parseCacheCatalog(
      R"({"devices":[{"credentials":[{"password_enc":"olp1:12345678"}]}]})", small);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "katalog melebihi batas 12 byte untuk teks \"password_enc\"");
  // The wider limit covers password_enc only: a 9-byte name in the cache still exceeds textBytes.
  auto text = models::parseCacheCatalog(R"({"devices":[{"name":"123456789"}]})", small);
  ASSERT_FALSE(text);
  EXPECT_TRUE(models::isLimit(text.error()));
}

// The limits a real catalog is held to, as the user reads them (the total of entries, which
// would take a quarter of a gigabyte to reach, is left to the small limits above).
TEST(Models, TheCatalogLimitsAndTheirTexts) {
  // Builds a JSON array of n copies, with a comma before every copy but the first: list(3, "{}")
  // gives [{},{},{}].
  auto list = [](size_t n, const std::string& each) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + each;
    return out + "]";
  };
  // Exactly the longest text allowed; the last case puts one more x in front to reach 65,537
  // bytes.
  const std::string text(65'536, 'x');
  struct Case {
    std::string body;
    const char* error;  // nullptr: read
  };
  // For the photo total, 10,000 devices with 100 photos reach exactly 1,000,000, so the first
  // photo of device 10,001 is the excess. Both the photos per device and the number of devices
  // stay within their own limits, so no other error can come first.
  const Case cases[] = {
      {R"({"devices":)" + list(200'001, "{}") + "}", "katalog melebihi batas 200.000 perangkat"},
      {R"({"locations":)" + list(200'001, "{}") + "}", "katalog melebihi batas 200.000 lokasi"},
      {R"({"categories":)" + list(200'001, "null") + "}",
       "katalog melebihi batas 200.000 kategori"},
      {R"({"devices":[{"credentials":)" + list(100, "{}") + R"(,"photos":)" + list(100, "null") +
           "}]}",
       nullptr},
      {R"({"devices":[{"credentials":)" + list(101, "{}") + "}]}",
       "katalog melebihi batas 100 entri akses per perangkat"},
      {R"({"devices":[{"photos":)" + list(101, "null") + "}]}",
       "katalog melebihi batas 100 foto per perangkat"},
      {R"({"devices":)" + list(10'001, R"({"photos":)" + list(100, "null") + "}") + "}",
       "katalog melebihi batas 1.000.000 foto"},
      {R"({"devices":[{"notes":")" + text + R"("}]})", nullptr},
      {R"({"devices":[{"notes":"x)" + text + R"("}]})",
       "katalog melebihi batas 65.536 byte untuk teks \"notes\""},
  };
  for (const Case& c : cases) {
    // Bodies can run to megabytes, so a failure shows only their first 60 characters.
    const std::string shown = c.body.substr(0, 60);
    // No limits are passed, so the defaults apply.
    auto p = models::parseSyncPayload(c.body);
    if (!c.error) {
      EXPECT_TRUE(p) << shown << ": " << p.error().message;
      continue;
    }
    ASSERT_FALSE(p) << shown;
    EXPECT_EQ(p.error().message, c.error) << shown;
  }
}
