// Password verifiers on this platform: a verifier accepts its password and no other, is salted,
// never holds the password, and a text that is not a verifier of this platform is an error.

#include <gtest/gtest.h>

#include "orvanlink/protect/pwhash.hpp"

using namespace orvanlink;

namespace {

TEST(PasswordVerifier, AcceptsItsPasswordOnly) {
  const std::string password = "k\xc3\xa4ta sandi 123";
  auto v = protect::hashPassword(password);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->find("sandi"), std::string::npos) << *v;
  for (const auto& [given, right] : std::vector<std::pair<std::string, bool>>{
           {password, true},
           {"k\xc3\xa4ta sandi 124", false},
           {"", false},
           {password + " ", false},
       }) {
    auto r = protect::checkPassword(*v, given);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, right) << given;
  }
  // A fresh salt every time.
  auto again = protect::hashPassword(password);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *v);
}

TEST(PasswordVerifier, TextsThatAreNoVerifierAreErrors) {
#ifdef _WIN32
  const char* other = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNo";
#else
  const char* other = "$pbkdf2-sha256$i=600000$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA";
#endif
  for (std::string bad :
       {std::string(), std::string("demo123"), std::string("$x$y"), std::string(other),
        // Too few rounds to trust, a salt and a hash of the wrong size.
        std::string("$pbkdf2-sha256$i=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA"),
        std::string("$pbkdf2-sha256$i=600000$c2FsdA$aGFzaA")}) {
    EXPECT_FALSE(protect::checkPassword(bad, "demo123")) << bad;
  }
}

}  // namespace
