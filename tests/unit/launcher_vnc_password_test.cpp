// The VNC password file's content, checked against DES's published test vector and against
// what TigerVNC's own `vncpasswd -f` writes for the same passwords.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vnc_password.hpp"

using namespace orvanlink::launcher;
namespace fs = std::filesystem;

namespace {

TEST(VncPassword, DesKnownAnswer) {
  // The worked example of FIPS 46 teaching material (key 133457799BBCDFF1).
  const std::array<uint8_t, 8> key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const std::array<uint8_t, 8> plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::array<uint8_t, 8> cipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  EXPECT_EQ(desEncryptBlock(key, plain), cipher);
}

TEST(VncPassword, MatchesVncpasswd) {
  const fs::path dir = fs::temp_directory_path() / ("vncpw-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Short, exactly 8, longer than 8 (only 8 count) and non-ASCII bytes.
  for (const std::string pw :
       {"a", "password", "12345678", "rahasia-panjang-sekali", "p\xc3\xa4ss"}) {
    SCOPED_TRACE(pw);
    { std::ofstream(dir / "in", std::ios::binary) << pw << "\n"; }
    const std::string cmd =
        "vncpasswd -f < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "vncpasswd (tigervnc-tools) is needed";
    std::ifstream in(dir / "out", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string want = ss.str();
    const auto got = vncObscuredPassword(pw);
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
  }
  fs::remove_all(dir);
}

}  // namespace
