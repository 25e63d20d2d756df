// Which catalog program paths count as full paths, under both platforms' rules.

#include <gtest/gtest.h>

#include "approval.hpp"

using orvanlink::app::isAbsoluteProgramPath;
using orvanlink::app::PathRules;

namespace {

TEST(CatalogProgramPath, OnlyFullPathsCount) {
  struct Case {
    std::string_view path;
    bool posix, windows;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"/usr/bin/tool", true, false},
      {"/", true, false},
      {"C:\\Tools\\AnyDesk.exe", false, true},
      {"c:/Tools/AnyDesk.exe", false, true},
      {"\\\\server\\share\\tool.exe", false, true},
      {"//server/share/tool.exe", true, true},
      {"\\\\server\\share", false, true},
      // Looked up in a current or search folder: never full paths.
      {"AnyDesk.exe", false, false},
      {"sh", false, false},
      {"tools/run.sh", false, false},
      {"./run.sh", false, false},
      {"..\\run.exe", false, false},
      {"C:run.exe", false, false},
      {"C:", false, false},
      {"\\Windows\\run.exe", false, false},
      {"\\\\server", false, false},
      {"\\\\server\\", false, false},
      {"\\\\\\share\\x", false, false},
      {"1:\\x.exe", false, false},
      {"", false, false},
      // A control character anywhere: never; other UTF-8 is fine.
      {"/usr/bin/a\0b"sv, false, false},
      {"C:\\a\0b"sv, false, false},
      {"/usr/bin/tool\n/usr/bin/other", false, false},
      {"C:\\tool.exe\r", false, false},
      {"/opt/a\x7f", false, false},
      {"/opt/caf\xc3\xa9/tool", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(isAbsoluteProgramPath(c.path, PathRules::Posix), c.posix);
    EXPECT_EQ(isAbsoluteProgramPath(c.path, PathRules::Windows), c.windows);
  }
}

}  // namespace
