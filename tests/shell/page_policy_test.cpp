// The page's Content-Security-Policy, and the one strict origin form of an address.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/url_origin.hpp"
#include "orvanlink/shell/page_policy.hpp"

namespace {

using namespace orvanlink;

TEST(ShellPagePolicy, UrlOrigin) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8012", "http://127.0.0.1:8012"},
      {"HTTPS://Photos.Example.COM/api/v1?x=1#y", "https://photos.example.com"},
      {"http://srv:65535/", "http://srv:65535"},
      {"http://[::1]:8012/photos", "http://[::1]:8012"},
      {"http://[FE80::1]", "http://[fe80::1]"},
      {"http://srv.lan/a;b c'd", "http://srv.lan"},  // only the path holds the odd characters
      // Nothing that could carry more policy text, or name another scheme or a second host.
      {"http://srv; script-src *", std::nullopt},
      {"http://srv'unsafe-inline'", std::nullopt},
      {"http://srv\"x", std::nullopt},
      {"http://srv,evil", std::nullopt},
      {"http://srv\n:1", std::nullopt},
      {"http://user:pw@srv", std::nullopt},
      {"http://[::1;x]", std::nullopt},
      {"http://[::1]x", std::nullopt},
      {"http://srv:0", std::nullopt},
      {"http://srv:65536", std::nullopt},
      {"http://srv:", std::nullopt},
      {"http://srv:80a", std::nullopt},
      {"http://", std::nullopt},
      {"ftp://srv", std::nullopt},
      {"javascript://srv", std::nullopt},
      {"srv:8012", std::nullopt},
      {"", std::nullopt},
      {"bukan url", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(urlOrigin(c.url), c.origin) << c.url;
  }
}

TEST(ShellPagePolicy, PolicyText) {
  // Photos come through the program at the page's origin: images from nowhere else.
  EXPECT_EQ(shell::pagePolicy(),
            "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
}

}  // namespace
