// Launched tools under the real CreateProcessW, with a GUI stand-in that reports what the tool
// would see: its window's show state, and for the Remote Desktop client the credential
// "TERMSRV/<host>" in the real Credential Manager (Wine's).

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <wincred.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchers.hpp"
#include "orvanlink/common/utf16.hpp"
#include "rdp_credential.hpp"
#include "rdp_delegation.hpp"
#include "support/recording.hpp"

using namespace orvanlink;
using namespace orvanlink::launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Report = std::map<std::string, std::string>;

void setEnv(const char* name, const std::string& value) {
  ASSERT_EQ(_putenv_s(name, value.c_str()), 0) << name;
}

struct Credential {
  std::string user, pass, comment;
  DWORD persist = CRED_PERSIST_LOCAL_MACHINE;
};

std::string narrow(const wchar_t* w) {
  if (!w) return {};
  std::wstring s(w);
  return std::string(s.begin(), s.end());  // the tests use ASCII only
}

std::optional<Credential> readCredential(const std::string& host,
                                         const std::string& prefix = "TERMSRV/") {
  PCREDENTIALW cred = nullptr;
  if (!::CredReadW(toWide(prefix + host).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    return std::nullopt;
  }
  Credential c{narrow(cred->UserName), "", narrow(cred->Comment), cred->Persist};
  const std::wstring pass(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
                          cred->CredentialBlobSize / sizeof(wchar_t));
  c.pass = narrow(pass.c_str());
  ::CredFree(cred);
  return c;
}

void writeCredential(const std::string& host, const Credential& c,
                     const std::string& prefix = "TERMSRV/") {
  std::wstring target = toWide(prefix + host), user = toWide(c.user), pass = toWide(c.pass),
               comment = toWide(c.comment);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.Comment = c.comment.empty() ? nullptr : comment.data();
  cred.CredentialBlobSize = static_cast<DWORD>(pass.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(pass.data());
  cred.Persist = c.persist;
  cred.UserName = user.data();
  ASSERT_TRUE(::CredWriteW(&cred, 0)) << ::GetLastError();
}

void deleteCredential(const std::string& host, const std::string& prefix = "TERMSRV/") {
  ::CredDeleteW(toWide(prefix + host).c_str(), CRED_TYPE_GENERIC, 0);
}

std::string narrowText(const std::wstring& w) {
  return std::string(w.begin(), w.end());  // ASCII
}

unsigned long long ownStartTime() {
  FILETIME created{}, exited{}, kernel{}, user{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

class ToolStart : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("win-tool-start-" + std::to_string(_getpid()));
    fs::remove_all(root_);
    bin_ = root_ / "bin";
    sys_ = root_ / "win" / "System32";
    reports_ = root_ / "reports";
    for (const auto& d : {bin_, sys_, reports_}) fs::create_directories(d);
    const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const fs::path probe = fs::path(binDir) / "orvanlink-test-window-probe.exe";
    ASSERT_TRUE(fs::exists(probe)) << probe;
    for (const char* n : {"AnyDesk.exe", "TeamViewer.exe", "tool.exe", "vncviewer.exe"}) {
      fs::copy_file(probe, bin_ / n);
    }
    fs::copy_file(probe, sys_ / "mstsc.exe");
    setEnv("PATH", bin_.string());
    setEnv("WINDIR", (root_ / "win").string());
    setEnv("ORVANLINK_PROBE_DIR", reports_.string());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    for (int i = 0; i < 50 && fs::remove_all(root_, ec) == static_cast<uintmax_t>(-1); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }

 protected:
  // Long enough for a stand-in client to start under Wine and read the credential.
  void SetUp() override { setCredentialLifetime(3s); }
  void TearDown() override {
    for (int64_t pid : tracker_.list()) tracker_.kill(pid);
    // No hold may outlast a test: the next one would see its credential.
    EXPECT_TRUE(recording::eventually([] { return heldRdpCredentials() == 0; }, 20s));
  }

  // The probe's report for one start, once it can be read whole. The probe renames it into
  // place, yet under a loaded Wine a read right after the file appears has come back empty, so
  // the file is read until it holds the report (the probe always writes "show=").
  static Report waitReport(const std::string& name, int64_t pid) {
    const fs::path file = reports_ / (name + "-" + std::to_string(pid) + ".txt");
    Report r;
    recording::eventually(
        [&] {
          r.clear();
          std::ifstream in(file);
          for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
          }
          return r.contains("show");
        },
        20s);
    return r;
  }

  Report launchAndReport(const LaunchRequest& req, const std::string& runsAs) {
    auto res = launch(tracker_, req);
    EXPECT_TRUE(res) << res.error().text();
    if (!res) return {};
    Report r = waitReport(runsAs, res->pid);
    EXPECT_FALSE(r.empty()) << runsAs << " did not report";
    return r;
  }

  ProcessTracker tracker_;
  static inline fs::path root_, bin_, sys_, reports_;
};

// A show state given at the start would override the tool's first ShowWindow: a tool started
// with SW_HIDE there opens no visible window at all.
TEST_F(ToolStart, GuiToolsOpenTheirWindowWithTheirOwnShowState) {
  struct Case {
    LaunchRequest req;
    std::string runsAs;
  };
  const std::vector<Case> cases = {
      {{"AnyDesk", "123456789", "", "rahasia", (bin_ / "AnyDesk.exe").string(), ""}, "AnyDesk.exe"},
      {{"TeamViewer", "123456789", "", "", (bin_ / "TeamViewer.exe").string(), ""},
       "TeamViewer.exe"},
      {{"VNC", "10.0.0.4", "", "", (bin_ / "vncviewer.exe").string(), ""}, "vncviewer.exe"},
      {{"tool", "1", "", "", (bin_ / "tool.exe").string(), ""}, "tool.exe"},
      {{"RDP", "10.0.0.4", "", "", "", ""}, "mstsc.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runsAs);
    Report r = launchAndReport(c.req, c.runsAs);
    EXPECT_NE(r["show"], std::to_string(SW_HIDE));
    EXPECT_EQ(r["visible"], "1");
  }
}

TEST_F(ToolStart, RdpClientFindsTheCredentialAndItIsGoneAfterwards) {
  const std::string host = "10.0.0.5";
  deleteCredential(host);
  Report r = launchAndReport({"RDP", host, " admin ", "p\xc3\xa4ss w0rd", "", ""}, "mstsc.exe");
  EXPECT_EQ(r["user"], "admin");
  EXPECT_EQ(r["pass"], "p\xc3\xa4ss w0rd");
  EXPECT_TRUE(recording::eventually([] { return heldRdpCredentials() == 0; }, 20s));
  EXPECT_FALSE(readCredential(host)) << "the password stayed in the store";
}

// Two launches to one host within the lifetime: the first one's end must not take the
// credential from the second, whose client may not have read it yet.
TEST_F(ToolStart, TheCredentialLastsUntilTheLastLaunchToTheHostIsDone) {
  constexpr auto kLifetime = 2000ms;
  setCredentialLifetime(kLifetime);
  const std::string host = "rdp-host.example";
  deleteCredential(host);
  Report first = launchAndReport({"RDP", host, "admin", "one", "", ""}, "mstsc.exe");
  EXPECT_EQ(first["pass"], "one");
  const auto firstRead = Clock::now();

  // From now on the credential must be there without a gap until the second launch's lifetime
  // has passed.
  std::optional<Clock::time_point> secondStart, gone;
  Report second;
  while (!gone && Clock::now() - firstRead < 30s) {
    if (!secondStart && Clock::now() - firstRead >= kLifetime / 2) {
      secondStart = Clock::now();
      second = launchAndReport({"RDP", host, "other", "two", "", ""}, "mstsc.exe");
    }
    if (!readCredential(host)) gone = Clock::now();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(secondStart);
  ASSERT_TRUE(gone) << "the credential was never deleted";
  EXPECT_GE(*gone - *secondStart, kLifetime) << "deleted while the second launch still held it";
  // The newer launch's account is the one stored.
  EXPECT_EQ(second["user"], "other");
  EXPECT_EQ(second["pass"], "two");
}

// What the program stores ends with the logon session at the latest (a run that is closed or
// crashes before deleting it leaves nothing across a sign-out or a restart) and names the run
// that wrote it. What is stored under the host before the launch decides what the launch may do
// with it: the user's own credential is used as it is and kept; one this program left behind (a
// run that ended before its deletion) is replaced and deleted.
TEST_F(ToolStart, AUsersOwnCredentialIsKeptAndALeftoverOfOursIsReplaced) {
  // Our own marking, as a live launch shows it.
  const std::string probeHost = "10.0.0.6";
  deleteCredential(probeHost);
  setCredentialLifetime(5s);
  launchAndReport({"RDP", probeHost, "admin", "x", "", ""}, "mstsc.exe");
  auto live = readCredential(probeHost);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->persist, static_cast<DWORD>(CRED_PERSIST_SESSION));
  EXPECT_EQ(live->comment,
            narrowText(rdpCredentialComment(::GetCurrentProcessId(), ownStartTime())));
  const std::string ours = live->comment;
  ASSERT_FALSE(ours.empty());
  setCredentialLifetime(3s);

  struct Case {
    std::string name;
    Credential before;
    std::string seenUser, seenPass;
    std::optional<Credential> after;
  };
  const Credential own{"own", "own-pw", ""};
  const Credential commented{"own", "own-pw", "kantor"};
  const std::vector<Case> cases = {
      {"the user's own", own, "own", "own-pw", own},
      {"the user's own with a comment", commented, "own", "own-pw", commented},
      {"a leftover of ours", {"old", "stale", ours}, "admin", "fresh", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = "10.0.0.7";
    writeCredential(host, c.before);
    Report r = launchAndReport({"RDP", host, "admin", "fresh", "", ""}, "mstsc.exe");
    EXPECT_EQ(r["user"], c.seenUser);
    EXPECT_EQ(r["pass"], c.seenPass);
    ASSERT_TRUE(recording::eventually([] { return heldRdpCredentials() == 0; }, 20s));
    auto after = readCredential(host);
    ASSERT_EQ(after.has_value(), c.after.has_value());
    if (after) {
      EXPECT_EQ(after->user, c.after->user);
      EXPECT_EQ(after->pass, c.after->pass);
      EXPECT_EQ(after->comment, c.after->comment);
    }
    deleteCredential(host);
  }
}

// Shut-down and sign-out end every hold at once; a launch's own release that comes later (its
// lifetime running out) must not end a hold taken after that.
TEST_F(ToolStart, ReleasingEverythingEndsEveryHoldAndNoLaterOne) {
  const std::string host = "10.0.0.10";
  deleteCredential(host);
  setCredentialLifetime(60s);
  launchAndReport({"RDP", host, "admin", "pw", "", ""}, "mstsc.exe");
  ASSERT_TRUE(readCredential(host));
  releaseStoredCredentials();
  EXPECT_EQ(heldRdpCredentials(), 0u);
  EXPECT_FALSE(readCredential(host)) << "the password stayed after the release";

  setCredentialLifetime(1s);
  launchAndReport({"RDP", host, "admin", "pw", "", ""}, "mstsc.exe");
  releaseStoredCredentials();
  setCredentialLifetime(30s);
  launchAndReport({"RDP", host, "admin", "baru", "", ""}, "mstsc.exe");
  // The first launch's release wakes in the meantime.
  std::this_thread::sleep_for(3s);
  auto stored = readCredential(host);
  ASSERT_TRUE(stored) << "an earlier launch's release took the newer launch's credential";
  EXPECT_EQ(stored->pass, "baru");
  releaseStoredCredentials();
  EXPECT_FALSE(readCredential(host));
}

// At start the program removes what runs that ended early left behind: its marker with a process
// that no longer runs (or one whose identifier now belongs to another process), or the bare
// marker earlier versions wrote. The user's own credentials, one of a run that is still going,
// and other kinds of credential stay.
TEST_F(ToolStart, LeftoversOfEndedRunsAreRemovedAtStart) {
  const std::string marker = narrowText(kRdpCredentialMarker);
  struct Case {
    std::string host;
    std::string comment;
    bool removed;
    std::string prefix = "TERMSRV/";
  };
  const std::vector<Case> cases = {
      {"10.0.1.1", marker, true},
      {"10.0.1.2", narrowText(rdpCredentialComment(0xFFFFFFF0ul, 1)), true},
      {"10.0.1.3", narrowText(rdpCredentialComment(::GetCurrentProcessId(), ownStartTime() + 1)),
       true},
      {"10.0.1.4", narrowText(rdpCredentialComment(::GetCurrentProcessId(), ownStartTime())),
       false},
      {"10.0.1.5", "", false},
      {"10.0.1.6", "kantor", false},
      {"10.0.1.7", marker + " kantor", true},
      {"orvanlink-uji", marker, false, "OrvanLinkUji/"},
  };
  for (const auto& c : cases) {
    writeCredential(c.host, {"u", "p", c.comment, CRED_PERSIST_LOCAL_MACHINE}, c.prefix);
  }
  EXPECT_EQ(removeLeftoverCredentials(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + c.host);
    EXPECT_EQ(readCredential(c.host, c.prefix).has_value(), !c.removed);
    deleteCredential(c.host, c.prefix);
  }
}

// A target with a port: the credential is under the name as given and under the host alone, and
// both go when the launch is done.
TEST_F(ToolStart, ATargetWithAPortHasItsCredentialUnderBothNames) {
  const std::string host = "rdp-port.example";
  deleteCredential(host);
  deleteCredential(host + ":3390");
  Report r = launchAndReport({"RDP", host + ":3390", "admin", "pw", "", ""}, "mstsc.exe");
  EXPECT_EQ(r["user"], "admin");
  EXPECT_EQ(r["pass"], "pw");
  EXPECT_EQ(r["alone_user"], "admin");
  EXPECT_EQ(r["alone_pass"], "pw");
  EXPECT_TRUE(recording::eventually([] { return heldRdpCredentials() == 0; }, 20s));
  EXPECT_FALSE(readCredential(host));
  EXPECT_FALSE(readCredential(host + ":3390"));
}

// The policy on saved credentials for NTLM-only servers as the registry holds it (Wine's
// computer is in no domain, so the launch itself says nothing here).
TEST_F(ToolStart, TheNtlmOnlyPolicyIsReadFromTheRegistry) {
  const wchar_t* key = L"SOFTWARE\\Policies\\Microsoft\\Windows\\CredentialsDelegation";
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
  SavedCredentialDelegation none = savedCredentialDelegation();
  EXPECT_FALSE(none.domainJoined);
  EXPECT_FALSE(none.ntlmOnlyAllowed);
  EXPECT_TRUE(none.ntlmOnlyServers.empty());

  HKEY policy = nullptr, list = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &policy, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  ::RegSetValueExW(policy, L"AllowSavedCredentialsWhenNTLMOnly", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&on), sizeof on);
  ASSERT_EQ(::RegCreateKeyExW(policy, L"AllowSavedCredentialsWhenNTLMOnly", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &list, nullptr),
            ERROR_SUCCESS);
  const std::wstring first = L"TERMSRV/10.0.0.5", second = L"TERMSRV/*.corp.example";
  ::RegSetValueExW(list, L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(first.c_str()),
                   static_cast<DWORD>((first.size() + 1) * sizeof(wchar_t)));
  ::RegSetValueExW(list, L"2", 0, REG_SZ, reinterpret_cast<const BYTE*>(second.c_str()),
                   static_cast<DWORD>((second.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(list);
  ::RegCloseKey(policy);

  SavedCredentialDelegation read = savedCredentialDelegation();
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
  EXPECT_FALSE(read.domainJoined);
  EXPECT_TRUE(read.ntlmOnlyAllowed);
  EXPECT_EQ(read.ntlmOnlyServers,
            (std::vector<std::string>{"TERMSRV/10.0.0.5", "TERMSRV/*.corp.example"}));
  // On a domain computer that list lets the stored password through to 10.0.0.5 only.
  read.domainJoined = true;
  EXPECT_EQ(ntlmOnlyDelegationNote("10.0.0.5", read), "");
  EXPECT_NE(ntlmOnlyDelegationNote("10.0.0.6", read), "");
}

// A client that could not be started needs no credential: it goes at once.
TEST_F(ToolStart, ACredentialForAClientThatDidNotStartIsDeletedAtOnce) {
  const std::string host = "10.0.0.8";
  deleteCredential(host);
  setCredentialLifetime(60s);
  setEnv("WINDIR", (root_ / "nowin").string());
  setEnv("PATH", (root_ / "empty").string());
  auto res = launch(tracker_, {"RDP", host, "admin", "pw", "", ""});
  setEnv("WINDIR", (root_ / "win").string());
  setEnv("PATH", bin_.string());
  ASSERT_FALSE(res);
  EXPECT_EQ(heldRdpCredentials(), 0u);
  EXPECT_FALSE(readCredential(host));
}

}  // namespace
