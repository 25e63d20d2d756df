#include "orvanlink/models/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvanlink;
using models::SyncCategory;
using models::SyncPayload;

namespace {

SyncPayload mustParse(std::string_view body) {
  auto p = models::ParseSyncPayload(body);
  EXPECT_TRUE(p) << body << ": " << (p ? "" : p.error().message);
  return p ? *p : SyncPayload{};
}

}  // namespace

TEST(Models, CategoriesShapes) {
  using Cats = std::optional<std::vector<SyncCategory>>;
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
    EXPECT_EQ(p.Categories, c.want) << c.body;
  }
}

TEST(Models, PayloadReadsDevicesAndLocationsBesideCategoryNames) {
  SyncPayload p = mustParse(R"({
    "synced_at": "2024-05-01T10:00:00+07:00",
    "categories": ["Kasir"],
    "locations": [{"id":"L1","name":"Gudang","color":"#ff0000","device_count":1,"x":1}],
    "devices": [{"id":"d1","name":"PC Kasir 1","category":"Kasir","cover_index":2,
                 "photos":["a.png",null],"credentials":[{"app_type":"AnyDesk","remote_id":"123",
                 "password_enc":"rahasia","unknown":{"deep":[1,2]}}], "extra": true},
                {"id":"d2","credentials":null}, null]
  })");
  EXPECT_EQ(p.SyncedAt, "2024-05-01T10:00:00+07:00");
  ASSERT_TRUE(p.Locations);
  EXPECT_EQ(p.Locations->at(0), (models::SyncLocation{"L1", "Gudang", "#ff0000", 1}));
  ASSERT_TRUE(p.Devices);
  ASSERT_EQ(p.Devices->size(), 3u);
  const auto& d = p.Devices->at(0);
  EXPECT_EQ(d.CoverIndex, 2);
  EXPECT_EQ(d.Photos, (std::vector<std::string>{"a.png", ""}));
  ASSERT_TRUE(d.Remotes);
  EXPECT_EQ(d.Remotes->at(0).AppType, "AnyDesk");
  EXPECT_EQ(d.Remotes->at(0).PasswordEnc, "rahasia");
  EXPECT_FALSE(p.Devices->at(1).Remotes);
  EXPECT_EQ(p.Devices->at(2), models::ServerDevice{});
}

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
    p.SyncedAt = "keep";
    auto r = models::UnmarshalJSON(body, p);
    EXPECT_FALSE(r) << body;
    EXPECT_EQ(p.SyncedAt, "keep") << "a failed read must leave the payload alone: " << body;
  }
  // Whole numbers written with an exponent are still integers.
  EXPECT_EQ(mustParse(R"({"devices":[{"cover_index":2e0}]})").Devices->at(0).CoverIndex, 2);
}

TEST(Models, DeepNestingIsRejectedWithoutCrashing) {
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  EXPECT_FALSE(models::ParseSyncPayload(deep));
  std::string inDevice =
      R"({"devices":[{"notes":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_FALSE(models::ParseSyncPayload(inDevice));
}

TEST(Models, RoundTripKeepsAbsentAndPresentListsApart) {
  models::ServerDevice full;
  full.ID = "d1";
  full.Name = "Server \"Utama\" \xC3\xA9";
  full.Photos = std::vector<std::string>{"photos/a.png"};
  full.CoverIndex = -1;
  full.Remotes = std::vector<models::ServerRemote>{
      {"r1", "RDP", "10.0.0.5", "admin", "p@ss\n", "C:\\x.exe", "/f"}};
  models::ServerDevice empty;
  empty.ID = "d2";
  empty.Photos = std::vector<std::string>{};
  empty.Remotes = std::vector<models::ServerRemote>{};

  SyncPayload p;
  p.SyncedAt = "2024-01-01T00:00:00Z";
  p.Categories = std::vector<SyncCategory>{{"Server", 2}};
  p.Devices = std::vector<models::ServerDevice>{full, empty, models::ServerDevice{}};
  const std::string text = models::ToJSON(p);
  EXPECT_EQ(models::ParseSyncPayload(text), p);
  EXPECT_NE(text.find(R"("locations":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("photos":[],"cover_index":0)"), std::string::npos);

  // Every member is written, in field order.
  EXPECT_EQ(models::ToJSON(models::ServerDevice{}),
            R"({"id":"","name":"","category":"","location_id":"","location":"",)"
            R"("ip_address":"","photos":null,"cover_index":0,"status":"","notes":"",)"
            R"("credentials":null,"created_at":"","updated_at":""})");
  EXPECT_EQ(models::ToJSON(models::ServerRemote{}),
            R"({"id":"","app_type":"","remote_id":"","username":"","password_enc":"",)"
            R"("custom_path":"","extra_args":""})");
  EXPECT_EQ(models::ToJSON(models::SyncLocation{"L", "N", "#fff", 3}),
            R"({"id":"L","name":"N","color":"#fff","device_count":3})");

  models::Status st{true, "https://x", 10, 2, "", true};
  EXPECT_EQ(models::ToJSON(st),
            R"({"connected":true,"server_url":"https://x","devices":10,"categories":2,)"
            R"("message":"","has_server_config":true})");
  auto doc = jsonio::parse(models::ToJSON(st));
  ASSERT_TRUE(doc);
  models::Status back;
  ASSERT_TRUE(models::Read(*doc, back));
  EXPECT_EQ(back, st);
}
