// The page's photo requests: which paths name a photo, and what every host answers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/shell/page_photo.hpp"

namespace {

using namespace orvanlink;
using shell::PhotoRef;

TEST(ShellPagePhoto, PathNamesDeviceAndPosition) {
  struct Case {
    std::string_view path;
    std::optional<PhotoRef> ref;
  };
  const Case cases[] = {
      {"/photo/dev-1/0", PhotoRef{"dev-1", 0}},
      {"/photo/dev-1/12?v=8a3f", PhotoRef{"dev-1", 12}},
      {"/photo/d%201%2F%C3%A9/3#x", PhotoRef{"d 1/\xC3\xA9", 3}},
      {"/photo/..%2F..%2Fetc/0", PhotoRef{"../../etc", 0}},  // only ever an id to look up
      {"/photo/dev-1/9999", PhotoRef{"dev-1", 9999}},
      {"/photo/dev-1/10000", std::nullopt},
      {"/photo/dev-1/-1", std::nullopt},
      {"/photo/dev-1/1a", std::nullopt},
      {"/photo/dev-1/", std::nullopt},
      {"/photo/dev-1", std::nullopt},
      {"/photo//0", std::nullopt},
      {"/photo/a/b/0", std::nullopt},
      {"/photo/d%2/0", std::nullopt},
      {"/photo/d%zz/0", std::nullopt},
      {"/photo/d%0A/0", std::nullopt},
      {"/photos/dev-1/0", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = shell::parsePhotoPath(c.path);
    ASSERT_EQ(got.has_value(), c.ref.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(got->deviceId, c.ref->deviceId) << c.path;
      EXPECT_EQ(got->index, c.ref->index) << c.path;
    }
  }
}

std::string header(const shell::PageAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers) {
    if (n == name) return v;
  }
  return "(none)";
}

TEST(ShellPagePhoto, AnswersCarryTheImageOrNotFoundAndNeverActAsAPage) {
  int asked = 0;
  const shell::PhotoSource source = [&](const PhotoRef& ref) -> Result<shell::Photo> {
    ++asked;
    if (ref.deviceId == "d1" && ref.index == 2) return shell::Photo{"image/png", "PNG!"};
    return fail("foto tidak ada");
  };
  const auto ok = shell::answerPhotoRequest("/photo/d1/2?v=1", source);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "PNG!");
  EXPECT_EQ(ok.headers.front().first, "Content-Type");
  EXPECT_EQ(header(ok, "Content-Type"), "image/png");
  EXPECT_EQ(header(ok, "Content-Length"), "4");

  for (const auto& a : {shell::answerPhotoRequest("/photo/d1/3", source),
                        shell::answerPhotoRequest("/photo/d1/x", source),
                        shell::answerPhotoRequest("/photo/d1/2", shell::PhotoSource())}) {
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.reason, "Not Found");
    EXPECT_EQ(header(a, "Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(asked, 2) << "a path that names no photo never reaches the source";
  for (const auto& a : {ok, shell::answerPhotoRequest("/photo/d1/3", source)}) {
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(a, "Content-Security-Policy"), "default-src 'none'; sandbox");
  }
}

}  // namespace
