// Reading bound-method arguments, and the time format of LastSyncAt and cache.json.

#include <gtest/gtest.h>

#include <random>

#include "args.hpp"
#include "clock.hpp"

using namespace orvanlink;

namespace {

TEST(AppArgs, DecodesIntoParameterTypes) {
  auto launch = app::args::decode<std::string, std::string, int64_t>(R"(["a", null, 42])", "M");
  ASSERT_TRUE(launch) << launch.error().message;
  EXPECT_EQ(std::get<0>(*launch), "a");
  EXPECT_EQ(std::get<1>(*launch), "");  // null reads as the zero value
  EXPECT_EQ(std::get<2>(*launch), 42);

  auto s = app::args::decode<settings::Settings>(
      R"([{"server_url": "http://x", "exe_paths": {"SSH": "/usr/bin/ssh"}}])", "SaveSettings");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<0>(*s).serverUrl, "http://x");
  EXPECT_EQ(std::get<0>(*s).exePaths->at("SSH"), "/usr/bin/ssh");
  EXPECT_EQ(std::get<0>(*s).autoLockMin, 0);  // left out: the zero value

  EXPECT_TRUE(app::args::decode<>(" [ ] ", "Version"));

  for (const auto& [json, want] :
       {std::pair{"[\"d\", true]", true}, {"[\"d\", false]", false}, {"[\"d\", null]", false}}) {
    auto fav = app::args::decode<std::string, bool>(json, "SetFavourite");
    ASSERT_TRUE(fav) << json;
    EXPECT_EQ(std::get<1>(*fav), want) << json;
  }
}

TEST(AppArgs, RejectsWrongShapesWithTheirReason) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"[\"a\"]", "M membutuhkan 2 argumen, diterima 1"},
      {"[\"a\", 1, 2]", "M membutuhkan 2 argumen, diterima 3"},
      {"{}", "argumen M harus berupa array JSON, bukan objek"},
      {"\"a\"", "argumen M harus berupa array JSON, bukan teks"},
      {"[1, 2]", "argumen ke-1 M harus teks, bukan angka"},
      {"[\"a\", \"2\"]", "argumen ke-2 M harus bilangan bulat, bukan teks"},
      {"[\"a\", 2.5]", "argumen ke-2 M harus bilangan bulat, bukan angka"},
      {"[\"a\", 1e300]", "argumen ke-2 M harus bilangan bulat, bukan angka"},
      {"[\"a\", true]", "argumen ke-2 M harus bilangan bulat, bukan boolean"},
  };
  for (const auto& tc : cases) {
    auto r = app::args::decode<std::string, int64_t>(tc.json, "M");
    ASSERT_FALSE(r) << tc.json;
    EXPECT_EQ(r.error().message, tc.error) << tc.json;
  }
  for (const char* notBool : {"[\"d\", 1]", "[\"d\", \"true\"]", "[\"d\", [true]]"}) {
    auto r = app::args::decode<std::string, bool>(notBool, "M");
    ASSERT_FALSE(r) << notBool;
    EXPECT_EQ(r.error().message.rfind("argumen ke-2 M harus boolean, bukan ", 0), 0u) << notBool;
  }
  auto notJson = app::args::decode<std::string>("[\"a\"", "M");
  ASSERT_FALSE(notJson);
  EXPECT_EQ(notJson.error().message.rfind("argumen M tidak valid: JSON tidak valid", 0), 0u);
  auto badSettings = app::args::decode<settings::Settings>(R"([[]])", "S");
  ASSERT_FALSE(badSettings);
  EXPECT_EQ(badSettings.error().message, "argumen ke-1 S harus objek pengaturan, bukan array");
  auto badMember = app::args::decode<settings::Settings>(R"([{"remote_crud": "ya"}])", "S");
  ASSERT_FALSE(badMember);
  EXPECT_EQ(badMember.error().message.rfind("argumen ke-1 S: ", 0), 0u);
}

TEST(AppArgs, ArbitraryBytesNeverCrash) {
  std::mt19937 rng(7);
  const std::string alphabet = "[]{}\",:0123456789.eE-nulltruefalse \\u\x80\xff";
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 24, ' ');
    for (auto& ch : s) ch = alphabet[rng() % alphabet.size()];
    auto a = app::args::decode<std::string, int64_t, settings::Settings>(s, "M");
    auto b = app::args::decode<>(s, "M");
    auto c = app::args::decode<bool, std::string>(s, "M");
    (void)c;
    (void)a;
    (void)b;
  }
  SUCCEED();
}

TEST(AppClock, RFC3339WithOffsetOrZ) {
  EXPECT_EQ(app::formatRfc3339(2024, 6, 1, 9, 5, 7, 0), "2024-06-01T09:05:07Z");
  EXPECT_EQ(app::formatRfc3339(2024, 12, 31, 23, 59, 59, 7 * 3600), "2024-12-31T23:59:59+07:00");
  EXPECT_EQ(app::formatRfc3339(2024, 1, 2, 3, 4, 5, -(3 * 3600 + 30 * 60)),
            "2024-01-02T03:04:05-03:30");
  EXPECT_EQ(app::formatRfc3339(2024, 1, 2, 3, 4, 5, 5 * 3600 + 45 * 60),
            "2024-01-02T03:04:05+05:45");
}

TEST(AppClock, UtcWhateverTheZone) {
  const auto instant = std::chrono::system_clock::from_time_t(1718000000);  // 2024-06-10 06:13:20Z
  EXPECT_EQ(app::formatRfc3339Utc(instant), "2024-06-10T06:13:20Z");
  EXPECT_EQ(app::formatRfc3339Utc(instant + std::chrono::milliseconds(999)),
            "2024-06-10T06:13:20Z");
  EXPECT_EQ(app::formatRfc3339Utc(std::chrono::system_clock::from_time_t(951782400)),
            "2000-02-29T00:00:00Z");
}

#ifndef _WIN32  // the zone comes from TZ only on POSIX
TEST(AppClock, LocalTimeFollowsTheZone) {
  // TZ decides the local zone; the same instant reads differently in two zones.
  const auto instant = std::chrono::system_clock::from_time_t(1718000000);  // 2024-06-10 06:13:20Z
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(app::formatRfc3339Local(instant), "2024-06-10T06:13:20Z");
  ::setenv("TZ", "WIB-7", 1);
  ::tzset();
  EXPECT_EQ(app::formatRfc3339Local(instant), "2024-06-10T13:13:20+07:00");
  ::unsetenv("TZ");
  ::tzset();
}
#endif

}  // namespace
