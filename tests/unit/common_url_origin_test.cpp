// The one strict origin of an address, which the token rule, the photo fetch and both HTTP
// transports go by.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/common/url_origin.hpp"

namespace {

using orvanlink::urlOrigin;

TEST(UrlOrigin, OneFormForEveryAddressThatReadsTheSameEverywhere) {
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
      {"http://srv.lan/a;b'd", "http://srv.lan"},  // only the path holds the odd characters
      {"http://srv_kantor:8012", "http://srv_kantor:8012"},
      {"http://srv:8012?q=1", "http://srv:8012"},
      {"http://srv/a@b\\c.png", "http://srv"},  // '@' and '\' after the first '/' are path
      // The scheme's own port is no port at all.
      {"http://srv:80/x", "http://srv"},
      {"https://srv:443", "https://srv"},
      {"https://srv:080", "https://srv:80"},
      {"http://srv:443", "http://srv:443"},
      // What some parser reads as another host: user information, or what may pass for it.
      {"http://user:pw@srv", std::nullopt},
      {"https://catalog.example?@other.example/", std::nullopt},
      {"https://catalog.example#@other.example/", std::nullopt},
      {"https://other.example\\@catalog.example", std::nullopt},
      {"https://catalog.example\\.other.example/", std::nullopt},
      {"http://srv:8012@other:8013/", std::nullopt},
      // IPv4 in other spellings than four plain decimal numbers.
      {"http://0x7f000001/", std::nullopt},
      {"http://127.1/", std::nullopt},
      {"http://010.0.0.1/", std::nullopt},
      {"http://1.2.3.256/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://srv.0x1f", std::nullopt},
      {"http://8012", std::nullopt},
      {"http://10.0.0.5.", std::nullopt},
      {"http://3com.example", "http://3com.example"},
      // Spaces and control characters anywhere, and text that could carry policy.
      {"http://srv/a b", std::nullopt},
      {"http://srv\t/", std::nullopt},
      {"http://srv/\n", std::nullopt},
      {"http://srv; script-src *", std::nullopt},
      {"http://srv'unsafe-inline'", std::nullopt},
      {"http://srv\"x", std::nullopt},
      {"http://srv,evil", std::nullopt},
      {"http://[::1;x]", std::nullopt},
      {"http://[::1]x", std::nullopt},
      {"http://[%31]/", std::nullopt},
      {"http://%65vil.example/", std::nullopt},
      // Ports, schemes and what is not an address.
      {"http://srv:0", std::nullopt},
      {"http://srv:65536", std::nullopt},
      {"http://srv:", std::nullopt},
      {"http://srv:80a", std::nullopt},
      {"http://srv:80:81", std::nullopt},
      {"http://", std::nullopt},
      {"http:///srv", std::nullopt},
      {"http:\\\\srv", std::nullopt},
      {"ftp://srv", std::nullopt},
      {"file://srv/share", std::nullopt},
      {"javascript://srv", std::nullopt},
      {"srv:8012", std::nullopt},
      {"", std::nullopt},
      {"bukan url", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(urlOrigin(c.url), c.origin) << c.url;
  }
}

}  // namespace
