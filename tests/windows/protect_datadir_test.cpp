// The data-protection API behind the shared marker, and the data folder and its files under a
// user name with non-ASCII letters.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base64.hpp"
#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"

using namespace orvanlink;
namespace fs = std::filesystem;

namespace {

// Seals values and opens them again, then damages a sealed value to see it refused, and finally
// does the same through the settings store under a redirected profile folder. The first two tests
// call protect and unprotect directly and share no state. The folder tests use a fixture that
// saves APPDATA and USERPROFILE before a test changes them and restores them afterwards, because
// dataDir follows the process environment. The last test joins both halves: a token set through
// the store must be unreadable in the file yet come back from a second load.
TEST(WindowsProtect, RoundTripsAnyTextBehindTheMarker) {
  for (const std::string& plain :
       {std::string(), std::string("token-123"), std::string("p\xc3\xa4ss \"w0rd\" \\ end"),
        std::string("a\0b\xff", 4), std::string(100000, 'z')}) {
    auto sealed = protect::protect(plain);
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_TRUE(protect::isProtected(*sealed));
    // An empty text is found at position 0 of any string, so the empty case searches for a \x01
    // byte instead; the other samples are longer than 3 bytes and are searched for themselves.
    EXPECT_EQ(sealed->find(plain.size() > 3 ? plain : std::string("\x01")), std::string::npos);
    auto back = protect::unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, plain);
  }
  // Two protections of one value differ (the blob carries its own salt).
  EXPECT_NE(*protect::protect("same"), *protect::protect("same"));
  EXPECT_EQ(*protect::unprotect("plain value"), "plain value");
}

TEST(WindowsProtect, DamagedTailOrBadBase64IsAnError) {
  auto sealed = protect::protect("secret value");
  ASSERT_TRUE(sealed);
  auto bytes = protect::detail::base64Decode(sealed->substr(protect::kMarker.size()));
  ASSERT_TRUE(bytes);
  // The tail holds the ciphertext and its signature; the header is left alone on purpose.
  for (size_t back : {1u, 5u, 20u}) {
    std::string bad = *bytes;
    // XOR with 0x40 flips exactly one bit, so the byte is sure to change; back = 1 hits the last
    // byte, and each pass damages a fresh copy.
    bad[bad.size() - back] = static_cast<char>(bad[bad.size() - back] ^ 0x40);
    auto r = protect::unprotect(std::string(protect::kMarker) + protect::detail::base64Encode(bad));
    EXPECT_FALSE(r) << "byte " << back << " from the end";
  }
  std::string cut = bytes->substr(0, bytes->size() - 8);
  EXPECT_FALSE(
      protect::unprotect(std::string(protect::kMarker) + protect::detail::base64Encode(cut)));
  EXPECT_FALSE(protect::unprotect(std::string(protect::kMarker) + "not*base64"));
  EXPECT_FALSE(protect::unprotect(std::string(protect::kMarker)));
}

class WindowsDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A profile folder whose name needs more than the ANSI code page: Polish, Cyrillic, CJK.
    const std::wstring user = L"Zofia \u0141\u00f3d\u017a \u0416\u0435\u043d\u044f \u7530\u4e2d";
    root_ =
        fs::temp_directory_path() / (L"win-datadir-" + std::to_wstring(::GetCurrentProcessId()));
    profile_ = root_ / user;
    fs::create_directories(profile_);
    // Must come before any set call of a test, since TearDown writes these values back.
    saved_ = {get(L"APPDATA"), get(L"USERPROFILE")};
  }
  void TearDown() override {
    set(L"APPDATA", saved_.first);
    set(L"USERPROFILE", saved_.second);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::wstring get(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
  }
  // An empty value removes the variable in the Windows run-time, which matches get returning an
  // empty text for an unset one, so an unset variable is restored as unset.
  static void set(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(_wputenv_s(name, value.c_str()), 0);
  }
  // A UTF-8 path text as the program hands it around, as a path object.
  static fs::path fromUtf8(const std::string& s) {
    // The char8_t text makes the path decode UTF-8; a plain std::string would go through the ANSI
    // code page and garble the names.
    return fs::path(std::u8string(s.begin(), s.end()));
  }

  fs::path root_, profile_;
  std::pair<std::wstring, std::wstring> saved_;
};

TEST_F(WindowsDataFolder, FollowsAppDataThenUserProfileWithNonAsciiNames) {
  const fs::path roaming = profile_ / L"AppData" / L"Roaming";
  set(L"APPDATA", roaming.wstring());
  set(L"USERPROFILE", profile_.wstring());
  auto dir = settings::dataDir();
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(fromUtf8(*dir), roaming / L"OrvanLink");

  set(L"APPDATA", L"");
  // With APPDATA gone, the folder has to come from USERPROFILE.
  dir = settings::dataDir();
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(fromUtf8(*dir), profile_ / L".config" / L"orvanlink");
}

TEST_F(WindowsDataFolder, SettingsFileIsWrittenAndReadUnderTheNonAsciiFolder) {
  set(L"APPDATA", (profile_ / L"AppData" / L"Roaming").wstring());
  auto dir = settings::dataDir();
  ASSERT_TRUE(dir) << dir.error().text();
  auto first = settings::load(*dir);
  ASSERT_TRUE(first.store);
  const fs::path file = fromUtf8(*dir) / L"settings.json";
  ASSERT_TRUE(fs::exists(file)) << "the defaults file is written on first start";

  auto changed = first.store->update([](settings::Settings& s) {
    s.serverUrl = "https://catalog.example";
    s.apiToken = "tok-\xc3\xa4";
  });
  ASSERT_TRUE(changed) << changed.error().text();
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_NE(text.find("https://catalog.example"), std::string::npos);
  // Only the ASCII start of the token is searched for, so an escaped last letter could not hide a
  // plain token.
  EXPECT_EQ(text.find("tok-"), std::string::npos) << "the token is stored protected";

  auto again = settings::load(*dir);
  ASSERT_TRUE(again.store);
  EXPECT_EQ(again.store->get().apiToken, "tok-\xc3\xa4");
}

}  // namespace
