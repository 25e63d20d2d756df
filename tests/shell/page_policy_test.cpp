// The page's Content-Security-Policy.

#include <gtest/gtest.h>

#include "orvanlink/shell/page_policy.hpp"

namespace {

using namespace orvanlink;

TEST(ShellPagePolicy, PolicyText) {
  // Photos come through the program at the page's origin: images from nowhere else.
  EXPECT_EQ(shell::pagePolicy(),
            "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
}

}  // namespace
