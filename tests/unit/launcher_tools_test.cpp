#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orvanlink/common/wipe.hpp"
#include "orvanlink/launcher/launcher.hpp"
#include "rdp_credential.hpp"
#include "rdp_delegation.hpp"
#include "tools.hpp"
#include "wincmdline.hpp"

using namespace orvanlink::launcher;
namespace fs = std::filesystem;

namespace {

TEST(ToolKinds, CanonicalAndDisplayNames) {
  struct Case {
    std::string in, key, display;
  };
  const std::vector<Case> cases = {
      {"  AnyDesk  ", "anydesk", "AnyDesk"},
      {"ANYDESK portable", "anydesk", "AnyDesk"},
      {"Ultra Viewer", "ultraviewer", "UltraViewer"},
      {"ultraviewer", "ultraviewer", "UltraViewer"},
      {"ultra  viewer", "custom", "Custom"},  // exactly one space between the words
      {"TEAM VIEWER", "teamviewer", "TeamViewer"},
      {"Rust Desk", "rustdesk", "RustDesk"},
      {"RDP", "rdp", "RDP"},
      {" rdp ", "rdp", "RDP"},
      {"Windows Remote Desktop", "rdp", "RDP"},
      {"RDP Server", "custom", "Custom"},
      {"rdp2", "custom", "Custom"},
      {"vnc-viewer", "vnc", "VNC"},
      {"OpenSSH", "ssh", "SSH"},
      {"", "custom", "Custom"},
      {"telnet", "custom", "Custom"},
      {"anydesk over ssh", "anydesk", "AnyDesk"},
      {"vnc over ssh", "vnc", "VNC"},
      {"team viewer vnc", "teamviewer", "TeamViewer"},
      {"Custom", "custom", "Custom"},
      // Unicode white space trims like ASCII white space; only U+0020 joins two-word names.
      {"\u00a0\u3000rdp\u2029\u0085", "rdp", "RDP"},
      {"\trdp\v\f\r\n", "rdp", "RDP"},
      {"team\u00a0viewer", "custom", "Custom"},
      // Characters whose lower case is ASCII count as those letters.
      {"ANYDES\u212a", "anydesk", "AnyDesk"},
      {"\u0130ultraviewer", "ultraviewer", "UltraViewer"},
      {"Any\xff"
       "Desk",
       "custom", "Custom"},  // an invalid byte breaks the name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalApp(c.in), c.key) << c.in;
    EXPECT_EQ(displayName(c.in), c.display) << c.in;
    EXPECT_EQ(displayName(c.display), c.display) << "display names map to themselves";
  }
}

TEST(ToolKinds, TextHelpers) {
  EXPECT_EQ(cleanId(" 12 34 56 "), "123456");
  EXPECT_EQ(cleanId("123 456 789"), "123456789");
  EXPECT_EQ(cleanId("\u00a0host\u00a0"), "host");
  EXPECT_EQ(cleanId("a\tb"), "a\tb");  // only U+0020 is removed inside
  EXPECT_EQ(cleanId("plain"), "plain");

  // IDs and hosts as the tools are given them: accepted forms stay accepted.
  for (std::string_view ok : {"123456789", "name@ad", "10.0.0.5:3389", "[fe80::1%eth0]:5901",
                              "host::5901", "fe80::1", "user@srv", "srv-1.example.com",
                              "p\xc3\xa4"
                              "c",
                              "a-"}) {
    EXPECT_TRUE(checkRemoteTarget(ok)) << ok;
  }
  for (std::string_view bad : {"-x", "--", "a b", "a\tb", "a\nb", "\x1b[2J", "a\x7f", "a\u0085",
                               "a\u0080", "a\u00a0b", "a\u3000b"}) {
    EXPECT_FALSE(checkRemoteTarget(bad)) << bad;
  }

  using L = std::vector<std::string>;
  EXPECT_EQ(withExtra({"a"}, "  -x   --y  "), (L{"a", "-x", "--y"}));
  EXPECT_EQ(withExtra({"a"}, ""), (L{"a"}));
  EXPECT_EQ(withExtra({"a"}, " \t\u3000 "), (L{"a"}));
  EXPECT_EQ(withExtra({}, "--title \"my box\"\u00a0-v"), (L{"--title", "\"my", "box\"", "-v"}));

  EXPECT_EQ(trimSpace("\xe3\x80"), "\xe3\x80");  // a truncated sequence is not white space
  EXPECT_EQ(trimSpace(" \xe3\x80\x80"), "");
  EXPECT_EQ(trimSpace("id\xe2\x80x"), "id\xe2\x80x");  // E2 80 needs a continuation byte

  EXPECT_EQ(joinPath("/tmp/win/", "System32"), "/tmp/win/System32");
  EXPECT_EQ(joinPath("/tmp/win", "System32"), "/tmp/win/System32");
  EXPECT_EQ(baseName("/opt/tools/tool.exe"), "tool.exe");
  EXPECT_EQ(baseName("tool.exe"), "tool.exe");
  EXPECT_EQ(baseName("/opt/tools/"), "tools");
}

// The default and candidate paths are Windows paths; on POSIX they are plain relative file
// names, so a scratch working folder can hold files under exactly those names.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("launcher-resolve-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void touch(const std::string& name) { std::ofstream(name) << "x"; }
  fs::path old_, dir_;
};

TEST_F(Resolve, ExplicitPath) {
  touch("tool");
  fs::create_directory("folder");
  touch(R"(C:\Program Files (x86)\AnyDesk\AnyDesk.exe)");  // installed, but not asked for

  EXPECT_EQ(resolveExe("anydesk", "  tool \t").value(), "tool");
  EXPECT_EQ(resolveExe("anydesk", "folder").value(), "folder");  // any existing entry passes
  auto missing = resolveExe("anydesk", "  nowhere/AnyDesk.exe ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "binary tidak ditemukan pada path: nowhere/AnyDesk.exe");
  // White space only means no explicit path.
  EXPECT_EQ(resolveExe("anydesk", "   ").error().text(),
            "AnyDesk.exe tidak ditemukan. Atur path binary di menu Path .exe");
}

// The Windows lookup; its paths are plain relative file names here.
TEST_F(Resolve, WindowsDefaultThenCandidatesInOrder) {
  EXPECT_EQ(findWindowsInstall("AnyDesk"), std::nullopt);
  touch(R"(C:\Program Files\AnyDesk\AnyDesk.exe)");
  EXPECT_EQ(findWindowsInstall("AnyDesk"), R"(C:\Program Files\AnyDesk\AnyDesk.exe)");
  touch(R"(C:\Program Files (x86)\AnyDesk\AnyDesk.exe)");
  EXPECT_EQ(findWindowsInstall("AnyDesk"), R"(C:\Program Files (x86)\AnyDesk\AnyDesk.exe)");

  // A folder at the default path is skipped.
  fs::create_directory(R"(C:\Program Files (x86)\UltraViewer\UltraViewer_Desktop.exe)");
  EXPECT_EQ(findWindowsInstall("UltraViewer"), std::nullopt);
  touch(R"(C:\Program Files\UltraViewer\UltraViewer_Desktop.exe)");
  EXPECT_EQ(findWindowsInstall("UltraViewer"),
            R"(C:\Program Files\UltraViewer\UltraViewer_Desktop.exe)");

  touch(R"(C:\Program Files (x86)\RustDesk\rustdesk.exe)");
  EXPECT_EQ(findWindowsInstall("RustDesk"), R"(C:\Program Files (x86)\RustDesk\rustdesk.exe)");
  touch(R"(C:\Program Files\TeamViewer\TeamViewer.exe)");
  EXPECT_EQ(findWindowsInstall("TeamViewer"), R"(C:\Program Files\TeamViewer\TeamViewer.exe)");
  for (const char* name : {"VNC", "RDP", "SSH", "Custom"}) {
    EXPECT_EQ(findWindowsInstall(name), std::nullopt);
  }
  EXPECT_FALSE(fileExists(R"(C:\Program Files (x86)\UltraViewer\UltraViewer_Desktop.exe)"));
  EXPECT_TRUE(fileExists(R"(C:\Program Files\TeamViewer\TeamViewer.exe)"));
  EXPECT_FALSE(fileExists(std::string("a\0b", 3)));
}

#ifndef _WIN32
// The Linux lookup: the command names in the absolute folders of PATH, in PATH's order; a
// file that is not executable, a folder, and relative PATH entries (the current folder) are
// passed over. Nothing is found for the kinds without a Linux tool of their own.
TEST_F(Resolve, LinuxCommandNamesOnTheSearchPath) {
  struct RestorePath {
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~RestorePath() { setenv("PATH", old.c_str(), 1); }
  } restore;
  for (const char* d : {"a", "b", "c"}) fs::create_directory(d);
  auto exe = [](const fs::path& p) {
    touch(p.string());
    fs::permissions(p, fs::perms::owner_all);
  };
  touch("b/anydesk");  // not executable
  exe("c/anydesk");
  exe("anydesk");  // in the current folder
  fs::create_directory("a/rustdesk");
  exe("c/rustdesk");
  exe("b/xfreerdp");
  exe("c/xfreerdp3");
  exe("a/vncviewer");
  exe("a/teamviewer");
  exe("a/UltraViewer");
  const std::string abs = fs::current_path().string();
  setenv("PATH", (":.:a:" + abs + "/a:" + abs + "/b:" + abs + "/c").c_str(), 1);
  EXPECT_EQ(findLinuxInstall("AnyDesk"), abs + "/c/anydesk");
  EXPECT_EQ(findLinuxInstall("RustDesk"), abs + "/c/rustdesk");
  EXPECT_EQ(findLinuxInstall("RDP"), abs + "/c/xfreerdp3");  // the newer client first
  EXPECT_EQ(findLinuxInstall("VNC"), abs + "/a/vncviewer");
  EXPECT_EQ(findLinuxInstall("TeamViewer"), abs + "/a/teamviewer");
  EXPECT_EQ(resolveExe("anydesk", "").value(), abs + "/c/anydesk");
  for (const char* name : {"UltraViewer", "SSH", "Custom"}) {
    EXPECT_EQ(findLinuxInstall(name), std::nullopt) << name;
  }
  setenv("PATH", "", 1);
  EXPECT_EQ(findLinuxInstall("VNC"), std::nullopt);
  EXPECT_EQ(resolveExe("vnc", "").error().text(),
            "VNC.exe tidak ditemukan. Atur path binary di menu Path .exe");
}

#endif

// ---- Windows command lines ----

std::vector<std::string> roundTrip(const std::vector<std::string>& args) {
  auto line = windowsCommandLine(R"(C:\Program Files\Tool\tool.exe)", args);
  EXPECT_TRUE(line) << (line ? "" : line.error().text());
  if (!line) return {};
  auto parsed = parseWindowsCommandLine(*line);
  EXPECT_EQ(parsed.at(0), R"(C:\Program Files\Tool\tool.exe)");
  parsed.erase(parsed.begin());
  return parsed;
}

TEST(WinCmdLine, QuotingTable) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},           // unquoted: trailing backslashes are plain
      {R"(C:\my dir\)", R"("C:\my dir\\")"},  // quoted: doubled before the closing quote
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(\\server\share\x y)", R"("\\server\share\x y")"},
      {R"(" )", R"("\" ")"},
      {"\"", R"(\")"},
      {"\"\"", R"(\"\")"},
      {R"(p@ss "w0rd" & | < > ^ %PATH%)", R"("p@ss \"w0rd\" & | < > ^ %PATH%")"},
      {"sandi rahasia \xc3\xa9\xe6\x97\xa5", "\"sandi rahasia \xc3\xa9\xe6\x97\xa5\""},
  };
  for (const auto& c : cases) {
    auto q = quoteWindowsArg(c.arg);
    ASSERT_TRUE(q) << c.arg;
    EXPECT_EQ(*q, c.quoted) << c.arg;
    EXPECT_EQ(roundTrip({c.arg}), std::vector<std::string>{c.arg}) << c.arg;
  }
  EXPECT_EQ(roundTrip({"", "", "a b", "", R"(\)", R"(\")", R"("\)"}),
            (std::vector<std::string>{"", "", "a b", "", R"(\)", R"(\")", R"("\)"}));
  EXPECT_EQ(windowsCommandLine("mstsc.exe", {"/v:10.0.0.5"}).value(), R"("mstsc.exe" /v:10.0.0.5)");

  EXPECT_FALSE(quoteWindowsArg(std::string("a\0b", 3)));
  EXPECT_FALSE(windowsCommandLine("x", {std::string("\0", 1)}));
  EXPECT_FALSE(windowsCommandLine("a\"b.exe", {}));
}

TEST(WinCmdLine, ParserModel) {
  using L = std::vector<std::string>;
  // Quirks of the run-time's parser that the quoting must respect.
  EXPECT_EQ(parseWindowsCommandLine(R"(p a\\\"b "c d" e""f "g""h")"),
            (L{"p", R"(a\"b)", "c d", "ef", R"(g"h)"}));
  EXPECT_EQ(parseWindowsCommandLine(R"("C:\a b\p.exe"x y)"), (L{R"(C:\a b\p.exe)"
                                                                "x",
                                                                "y"}));
  EXPECT_EQ(parseWindowsCommandLine("p  \t "), (L{"p"}));
  EXPECT_EQ(parseWindowsCommandLine(R"(p a\\b\ "unterminated)"),
            (L{"p", R"(a\\b\)", "unterminated"}));
}

TEST(WinCmdLine, RandomRoundTrip) {
  // Alphabet weighted towards the characters that matter to the parser.
  const std::string alphabet = "\\\\\\\"\"  \tab\xc3\xa9&|<>^%";
  std::mt19937 rng(20240607);
  std::uniform_int_distribution<int> nArgs(0, 6), len(0, 10);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 5; ++i) {
    std::vector<std::string> args(static_cast<size_t>(nArgs(rng)));
    for (auto& a : args) {
      int l = len(rng);
      for (int k = 0; k < l; ++k) a += alphabet[pick(rng)];
    }
    auto line = windowsCommandLine("prog", args);
    ASSERT_TRUE(line);
    auto parsed = parseWindowsCommandLine(*line);
    parsed.erase(parsed.begin());
    if (parsed != args) {
      ++failures;
      ADD_FAILURE() << "round trip failed for line: " << *line;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The Remote Desktop client's credential for a target with a port: under the name as given and
// under the host alone (which the client is reported to read); an address whose last group
// merely looks like a port is one name.
TEST(RdpCredential, ATargetWithAPortIsStoredUnderItsHostToo) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rdpCredentialTargets("10.0.0.5"), V{"TERMSRV/10.0.0.5"});
  EXPECT_EQ(rdpCredentialTargets("rdp.example:3390"),
            (V{"TERMSRV/rdp.example:3390", "TERMSRV/rdp.example"}));
  EXPECT_EQ(rdpCredentialTargets("10.0.0.5:3389"),
            (V{"TERMSRV/10.0.0.5:3389", "TERMSRV/10.0.0.5"}));
  EXPECT_EQ(rdpCredentialTargets("[fe80::1]:3390"),
            (V{"TERMSRV/[fe80::1]:3390", "TERMSRV/[fe80::1]"}));
  EXPECT_EQ(rdpCredentialTargets("fe80::1"), V{"TERMSRV/fe80::1"});
  EXPECT_EQ(rdpCredentialTargets("1::2:3389"), V{"TERMSRV/1::2:3389"});
}

// A domain computer keeps the stored password from a server only NTLM authenticates (an
// address) unless the policy allows that server: the launch then says the client will ask.
TEST(RdpDelegation, ADomainComputerWarnsForAnAddressThePolicyDoesNotCover) {
  const SavedCredentialDelegation workgroup{false, false, {}};
  const SavedCredentialDelegation domainOnly{true, false, {}};
  auto allowing = [](std::vector<std::string> servers) {
    return SavedCredentialDelegation{true, true, std::move(servers)};
  };
  struct Case {
    std::string host;
    SavedCredentialDelegation d;
    std::string warnsFor;  // the host the note names; empty: no note
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", workgroup, ""},
      {"10.0.0.5", domainOnly, "10.0.0.5"},
      {"10.0.0.5:3390", domainOnly, "10.0.0.5"},
      {"[fe80::1]:3390", domainOnly, "fe80::1"},
      // A name may be a domain computer that Kerberos authenticates: nothing is said.
      {"srv.corp.example", domainOnly, ""},
      {"10.0.0.5", allowing({"TERMSRV/*"}), ""},
      {"10.0.0.5", allowing({" termsrv/10.0.0.5 "}), ""},
      {"10.0.0.5", allowing({"*/*"}), ""},
      {"10.0.0.5", allowing({"TERMSRV/10.0.0.6", "HTTP/*", "TERMSRV/*.corp.example"}), "10.0.0.5"},
      // A server list without the policy switched on allows nothing.
      {"10.0.0.5", SavedCredentialDelegation{true, false, {"TERMSRV/*"}}, "10.0.0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string note = ntlmOnlyDelegationNote(c.host, c.d);
    if (c.warnsFor.empty()) {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find("Remote Desktop akan meminta password"), std::string::npos) << note;
      EXPECT_NE(note.find("Allow delegating saved credentials with NTLM-only server "
                          "authentication\" untuk TERMSRV/" +
                          c.warnsFor + "."),
                std::string::npos)
          << note;
    }
  }
}

TEST(Tracker, EmptyAndUnknown) {
  auto m = std::make_shared<ProcessTracker>();
  EXPECT_EQ(m->count(), 0u);
  EXPECT_TRUE(m->list().empty());
  EXPECT_FALSE(m->kill(12345));
  EXPECT_EQ(m->count(), 0u);
}

TEST(Wipe, ClearsTheWholeBufferAndSecretTextLivesOnTheHeap) {
  // A shorter value over a longer one keeps the old tail in the spare capacity.
  std::string s = "ein-langes-passwort-1234567890-abcdef";
  s = "kurz";
  const char* buf = s.data();
  const size_t cap = s.capacity();
  orvanlink::wipe(s);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.data(), buf);
  for (size_t i = 0; i < cap; ++i) EXPECT_EQ(buf[i], '\0') << i;
  // A short one inside the string object, and a wide one (the Windows command line).
  std::string inObject = "pw";
  const char* inside = inObject.data();
  orvanlink::wipe(inObject);
  EXPECT_EQ(inside[0], '\0');
  EXPECT_EQ(inside[1], '\0');
  std::wstring wide = L"geheim";
  const wchar_t* wbuf = wide.data();
  orvanlink::wipe(wide);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(wbuf[i], L'\0') << i;

  // A secret built with secretText is never kept inside the object, so moving it moves the
  // one buffer and leaves no copy behind.
  std::string t = orvanlink::secretText("-p:", "pw");
  EXPECT_EQ(t, "-p:pw");
  const auto* obj = reinterpret_cast<const char*>(&t);
  EXPECT_TRUE(t.data() < obj || t.data() >= obj + sizeof t);
  const char* heap = t.data();
  const std::string moved = std::move(t);
  EXPECT_EQ(moved.data(), heap);
}

}  // namespace
