// The process facility through the real CreateProcessW: every launch of the shared table must
// reach the recorder with exactly its arguments and standard input.

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchers.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "proc.hpp"
#include "support/launch_table.hpp"
#include "support/recording.hpp"

using namespace orvanlink;
using namespace orvanlink::launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using recording::hex;
using recording::Recorded;

// Wine starts processes slowly; give every wait more room than on Linux.
template <class Pred>
bool eventually(Pred p) {
  return recording::eventually(p, 20s);
}

void setEnv(const char* name, const std::string& value) {
  ASSERT_EQ(_putenv_s(name, value.c_str()), 0) << name;
}

class WindowsProc : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("win-proc-" + std::to_string(_getpid()));
    fs::remove_all(root_);
    bin_ = root_ / "bin";
    sys_ = root_ / "win" / "System32";
    rec_ = root_ / "rec";
    for (const auto& d : {bin_, sys_, rec_}) fs::create_directories(d);
    const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const fs::path recorder = fs::path(binDir) / "orvanlink-test-recorder-w.exe";
    ASSERT_TRUE(fs::exists(recorder)) << recorder;
    // Bare names are found as <name>.exe; explicit paths are started as they are.
    for (const char* n :
         {"AnyDesk.exe", "rustdesk.exe", "UltraViewer_Desktop.exe", "TeamViewer.exe", "tool.exe",
          "quick.exe", "ssh.exe", "vncviewer.exe", "vncviewer", "mstsc.exe"}) {
      fs::copy_file(recorder, bin_ / n);
    }
    fs::copy_file(recorder, sys_ / "mstsc.exe");
    // Only the stand-ins are on the search path, so a missing one is really missing.
    setEnv("PATH", bin_.string());
    setEnv("WINDIR", (root_ / "win").string());
    setEnv("ORVANLINK_RECORD_DIR", rec_.string());
    setEnv("ORVANLINK_RECORD_SLEEP_MS", "quick.exe=0,quick=0,60000");
    setCredentialLifetime(300ms);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // Killed tools may still hold their files for a moment.
    for (int i = 0; i < 50 && fs::remove_all(root_, ec) == static_cast<uintmax_t>(-1); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }

 protected:
  void TearDown() override {
    for (int64_t pid : tracker_->list()) tracker_->kill(pid);
  }

  static std::string fill(std::string s) { return recording::fill(s, bin_, sys_, "\\"); }

  static Result<Recorded> waitRecord(const std::string& name, int64_t pid, bool exited = false) {
    return recording::waitRecord(rec_, name, pid, exited, 20s);
  }

  static std::vector<Recorded> recordsOf(const std::string& name) {
    return recording::recordsOf(rec_, name);
  }

  std::shared_ptr<ProcessTracker> tracker_ = std::make_shared<ProcessTracker>();
  static inline fs::path root_, bin_, sys_, rec_;
};

// A catalog program held open since its check (read access, sharing for readers only, as the
// check opens it) cannot be rewritten, replaced or renamed until it has started, and starts by
// its path only while that path still names the held file.
TEST_F(WindowsProc, AHeldProgramStartsOnlyWhileItsPathStillNamesIt) {
  const fs::path tool = bin_ / "held.exe", other = bin_ / "other.exe", moved = bin_ / "moved.exe";
  fs::copy_file(bin_ / "tool.exe", tool);
  fs::copy_file(bin_ / "tool.exe", other);
  auto hold = [](const fs::path& p, DWORD sharing) {
    HANDLE h = ::CreateFileW(p.wstring().c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    return std::make_shared<const HeldProgram>(h);
  };
  {
    auto held = hold(tool, FILE_SHARE_READ);
    EXPECT_FALSE(
        ::MoveFileExW(other.wstring().c_str(), tool.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::MoveFileExW(tool.wstring().c_str(), moved.wstring().c_str(), 0));
    EXPECT_FALSE(::DeleteFileW(tool.wstring().c_str()));
    {
      std::ofstream rewrite(tool, std::ios::binary | std::ios::app);
      EXPECT_FALSE(rewrite.is_open()) << "rewritten while held";
    }
    LaunchRequest req{"tool", "1", "", "", tool.string(), "", held};
    auto res = launch(*tracker_, req);
    ASSERT_TRUE(res) << res.error().text();
    auto rec = waitRecord("held.exe", res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->args, (std::vector<std::string>{"--host", "1"}));
    EXPECT_TRUE(tracker_->kill(res->pid));
  }
  // A handle that let the file go (the program never opens one so): another file at the path is
  // refused, and nothing starts.
  auto loose = hold(tool, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(eventually([&] {
    return ::MoveFileExW(tool.wstring().c_str(), moved.wstring().c_str(), 0) != 0;
  })) << ::GetLastError();
  ASSERT_TRUE(::MoveFileExW(other.wstring().c_str(), tool.wstring().c_str(), 0));
  const size_t before = tracker_->count();
  LaunchRequest req{"tool", "1", "", "", tool.string(), "", loose};
  auto res = launch(*tracker_, req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message, "gagal menjalankan held.exe: " + tool.string() +
                                     ": berkas program berubah sejak diperiksa");
  EXPECT_EQ(tracker_->count(), before);
}

// A tool whose manifest asks for administrator rights: CreateProcessW refuses it with
// ERROR_ELEVATION_REQUIRED and asks nobody. Wine elevates such a program silently, so the refusal
// is given to the error's mapping here; a real Windows PC shows it end to end.
TEST(WindowsStartError, AToolThatAsksForAdministratorRightsIsNamedSo) {
  const Error elevation = startError("C:\\Alat\\tool.exe", kElevationRequired);
  EXPECT_EQ(elevation.message,
            "C:\\Alat\\tool.exe: program ini meminta hak administrator (UAC) dan tidak dapat "
            "dimulai dari OrvanLink");
  EXPECT_EQ(elevation.code, static_cast<int>(kElevationRequired));
  // Any other refusal keeps the system's own text.
  const Error missing = startError("tool.exe", ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.message, "tool.exe: " + windowsErrorText(ERROR_FILE_NOT_FOUND));
}

TEST_F(WindowsProc, EveryLauncherStartsTheToolWithExactlyItsArguments) {
  for (const auto& tc : launchtable::launchCases()) {
    SCOPED_TRACE(tc.name);
    LaunchRequest req = tc.req;
    req.exePath = fill(req.exePath);
    auto res = launch(*tracker_, req);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->app, tc.app);
    EXPECT_EQ(res->exePath, fill(tc.exePath));
    EXPECT_EQ(res->cliCmd, fill(tc.cliCmd));

    auto rec = waitRecord(tc.runsAs, res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->args, tc.args);
    EXPECT_EQ(rec->stdinHex, hex(tc.stdinBytes));

    EXPECT_TRUE(tracker_->kill(res->pid));
    EXPECT_FALSE(tracker_->kill(res->pid));
  }
}

// SSH runs in a window the user types into: Windows Terminal when it is there, else the
// OpenSSH client in a console of its own. The client is the system's, else the one on PATH.
TEST_F(WindowsProc, SshOpensTheClientInWindowsTerminalOrANewConsole) {
  const fs::path local = root_ / "local";
  const fs::path alias = local / "Microsoft" / "WindowsApps" / "wt.exe";
  const fs::path systemSsh = sys_ / "OpenSSH" / "ssh.exe";
  const fs::path recorder = bin_ / "tool.exe";
  struct Restore {
    ~Restore() {
      setEnv("ORVANLINK_RECORD_NO_STDIN", "");
      std::error_code ec;
      fs::remove(bin_ / "wt.exe", ec);
      fs::remove_all(sys_ / "OpenSSH", ec);
      if (!fs::exists(bin_ / "ssh.exe")) fs::rename(bin_ / "ssh.off", bin_ / "ssh.exe", ec);
    }
  } restore;
  // A console's input never ends: the stand-ins must not wait for it.
  setEnv("ORVANLINK_RECORD_NO_STDIN", "1");
  setEnv("LOCALAPPDATA", local.string());

  struct Case {
    std::string name;
    std::function<void()> arrange;
    LaunchRequest req;
    fs::path exe;
    std::vector<std::string> args;
  };
  const std::string pathSsh = (bin_ / "ssh.exe").string();
  const std::vector<Case> cases = {
      {"client on PATH in a new console",
       [] {},
       {"SSH", "srv", " root ", launchtable::kHardPassword, "C:\\ignored.exe", ""},
       bin_ / "ssh.exe",
       {"-l", "root", "--", "srv"}},
      {"the system's client first",
       [&] {
         fs::create_directories(systemSsh.parent_path());
         fs::copy_file(recorder, systemSsh);
       },
       {"OpenSSH", "10.0.0.7", "", "", "", "-p 2222"},
       systemSsh,
       {"-p", "2222", "--", "10.0.0.7"}},
      {"Windows Terminal from the per-user alias folder",
       [&] {
         fs::create_directories(alias.parent_path());
         fs::copy_file(recorder, alias);
       },
       {"SSH", "srv", "admin", "", "", ""},
       alias,
       {"new-tab", systemSsh.string(), "-l", "admin", "--", "srv"}},
      {"Windows Terminal on PATH first",
       [&] { fs::copy_file(recorder, bin_ / "wt.exe"); },
       {"SSH", "srv", "", "", "", ""},
       bin_ / "wt.exe",
       {"new-tab", systemSsh.string(), "--", "srv"}},
      {"a ';' would split Windows Terminal's command: plain console",
       [] {},
       {"SSH", "srv", "", "", "", "-oSendEnv=A;B"},
       systemSsh,
       {"-oSendEnv=A;B", "--", "srv"}},
      {"a '\"' would come out of Windows Terminal's quoting: plain console",
       [] {},
       {"SSH", "srv", "", "", "", "-oSetEnv=X=\"a\""},
       systemSsh,
       {"-oSetEnv=X=\"a\"", "--", "srv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto res = launch(*tracker_, c.req);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->app, "SSH");
    EXPECT_EQ(res->exePath, c.exe.string());
    std::string shown = "\"" + c.exe.string() + "\"";
    for (const auto& a : c.args) shown += " " + a;
    EXPECT_EQ(res->cliCmd, shown);
    EXPECT_EQ(res->shellCmd, shown);
    auto rec = waitRecord(c.exe.filename().string(), res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->args, c.args);
    EXPECT_TRUE(tracker_->kill(res->pid));
  }

  // No client anywhere: an error, and nothing starts.
  fs::remove_all(sys_ / "OpenSSH");
  fs::rename(bin_ / "ssh.exe", bin_ / "ssh.off");
  auto none = launch(*tracker_, {"SSH", "srv", "", "", "", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "gagal menjalankan ssh: ssh.exe (OpenSSH) tidak ditemukan di System32\\OpenSSH atau "
            "PATH");
  EXPECT_EQ(tracker_->count(), 0u);
}

// Bare names (the Remote Desktop client when the system's is missing, the VNC viewer without a
// path, a custom program named without a folder) come only from absolute folders of PATH: a
// relative, root-relative, drive-relative or empty entry names a folder that depends on where
// the program stands, and a program of that name there must not start.
TEST_F(WindowsProc, BareNamesComeOnlyFromAbsoluteFoldersOfPath) {
  const fs::path here = root_ / "here";
  const fs::path rel = here / "rel";
  fs::create_directories(rel);
  for (const char* n : {"mstsc.exe", "vncviewer.exe", "tool.exe"}) {
    fs::copy_file(bin_ / "tool.exe", rel / n);
    fs::copy_file(bin_ / "tool.exe", here / n);
  }
  const fs::path old = fs::current_path();
  struct Restore {
    fs::path cwd;
    ~Restore() {
      std::error_code ec;
      fs::current_path(cwd, ec);
      setEnv("PATH", bin_.string());
      setEnv("WINDIR", (root_ / "win").string());
    }
  } restore{old};
  fs::current_path(here);
  // No System32\mstsc.exe there: Remote Desktop falls back to the bare name.
  setEnv("WINDIR", (root_ / "nowin").string());
  const std::string relPath = rel.string();
  const std::string rootRelative = relPath.substr(2);              // "\users\...\rel"
  const std::string driveRelative = relPath.substr(0, 2) + "rel";  // "C:rel"
  const std::vector<std::string> entries = {
      "rel", ".", "", "\"" + std::string("rel") + "\"", rootRelative, driveRelative};
  std::string path;
  for (const auto& e : entries) path += e + ";";
  setEnv("PATH", path);

  struct Case {
    LaunchRequest req;
    std::string file, error;
  };
  const std::vector<Case> cases = {
      {{"RDP", "10.0.0.5", "", "", "", ""},
       "mstsc.exe",
       "gagal membuka mstsc: mstsc.exe: tidak ditemukan di PATH"},
      {{"VNC", "10.0.0.5", "", "", "", ""},
       "vncviewer",  // records carry the name as started
       "gagal menjalankan VNC Viewer: vncviewer: tidak ditemukan di PATH"},
      {{"tool", "1", "", "", "tool.exe", ""},
       "tool.exe",
       "gagal menjalankan tool.exe: tool.exe: tidak ditemukan di PATH"},
  };
  auto started = [] {
    return recordsOf("mstsc.exe").size() + recordsOf("vncviewer").size() +
           recordsOf("tool.exe").size();
  };
  const size_t before = started();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto res = launch(*tracker_, c.req);
    ASSERT_FALSE(res) << "started " << res->exePath;
    EXPECT_EQ(res.error().text(), c.error);
    EXPECT_EQ(tracker_->count(), 0u);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(started(), before) << "a program from a relative folder ran";

  // The same folder named absolutely is searched.
  setEnv("PATH", path + relPath);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " on an absolute PATH entry");
    auto res = launch(*tracker_, c.req);
    ASSERT_TRUE(res) << res.error().text();
    auto rec = waitRecord(c.file, res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_TRUE(tracker_->kill(res->pid));
  }
}

TEST_F(WindowsProc, TerminateEndsWithExitCodeOneAndWaitReportsOwnExitCodes) {
  Command cmd;
  cmd.exe = (bin_ / "tool.exe").string();
  setPlatformProcAttr(cmd);
  auto p = startProcess(cmd);
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(waitRecord("tool.exe", (*p)->pid()));
  ASSERT_TRUE((*p)->terminate());
  auto code = (*p)->wait();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE((*p)->terminate()) << "terminating a released process is a no-op";

  setEnv("ORVANLINK_RECORD_EXIT_CODE", "7");
  Command quick;
  quick.exe = "quick";  // bare, without extension: found as quick.exe on PATH
  quick.stdinData = std::string(1 << 20, 'x');  // more than a pipe buffer holds
  auto q = startProcess(quick);
  setEnv("ORVANLINK_RECORD_EXIT_CODE", "0");
  ASSERT_TRUE(q) << q.error().text();
  auto qcode = (*q)->wait();
  ASSERT_TRUE(qcode) << qcode.error().text();
  EXPECT_EQ(*qcode, 7);
  auto rec = waitRecord("quick", (*q)->pid(), true);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->stdinHex.size(), 2u << 20);
}

TEST_F(WindowsProc, ProgramsThatCannotStartAreErrors) {
  fs::create_directories(root_ / "folder.exe");
  { std::ofstream(root_ / "text.exe") << "not a program"; }
  for (const std::string& exe :
       {(root_ / "nowhere.exe").string(), (root_ / "folder.exe").string(),
        (root_ / "text.exe").string(), std::string("no-such-tool"), std::string("")}) {
    SCOPED_TRACE(exe);
    Command cmd;
    cmd.exe = exe;
    cmd.stdinData = "x";
    auto p = startProcess(cmd);
    ASSERT_FALSE(p);
    EXPECT_FALSE(p.error().text().empty());
  }
  // An argument with NUL cannot be passed.
  Command cmd;
  cmd.exe = (bin_ / "tool.exe").string();
  cmd.args = {std::string("a\0b", 3)};
  EXPECT_FALSE(startProcess(cmd));
}

TEST_F(WindowsProc, OnlyProgramImagesAreStarted) {
  // A batch file would run through the command interpreter, which parses the line again; here
  // it would leave a marker file behind.
  const fs::path marker = root_ / "ran.txt";
  const std::string batch = "@echo off\r\necho ran>\"" + marker.string() + "\"\r\n";
  struct File {
    std::string name, content, pathSuffix;
  };
  const std::vector<File> files = {{"tool.bat", batch, ""},
                                   {"tool.bat", batch, "."},  // the system drops the dot
                                   {"tool2.CmD", batch, ""},
                                   {"mz.bat", "MZ\r\n" + batch, ""},
                                   {"text.exe", "not a program", ""},
                                   {"short.exe", "M", ""},
                                   {"empty.exe", "", ""},
                                   {"script.ps1", batch, ""}};
  for (const auto& f : files) std::ofstream(root_ / f.name, std::ios::binary) << f.content;
  { std::ofstream(bin_ / "helper.bat", std::ios::binary) << batch; }
  const std::string refused =
      ": bukan program Windows (.exe); file batch atau skrip tidak dijalankan";

  for (const auto& f : files) {
    const std::string path = (root_ / f.name).string() + f.pathSuffix;
    for (const char* kind : {"AnyDesk", "tool"}) {
      SCOPED_TRACE(path + " as " + kind);
      auto res = launch(*tracker_, {kind, "1", "", "", path, ""});
      ASSERT_FALSE(res);
      const std::string& text = res.error().text();
      EXPECT_EQ(text.rfind("gagal menjalankan ", 0), 0u) << text;
      EXPECT_TRUE(text.ends_with(path + refused)) << text;
      EXPECT_EQ(tracker_->count(), 0u);
    }
  }
  Command bare;
  bare.exe = "helper.bat";  // found on PATH, refused all the same
  auto p = startProcess(bare);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "helper.bat" + refused);

  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(marker)) << "a batch file ran";
}

TEST_F(WindowsProc, OnlyTheStandardHandlesReachTheChild) {
  // An inheritable handle, as a careless library might leave one open.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE leaky = ::CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(leaky, nullptr);
  const fs::path probe =
      fs::path(std::getenv("ORVANLINK_BIN_DIR")) / "orvanlink-test-handle-probe.exe";
  enum class Start { Nul, Pipe, NewConsole };
  for (Start start : {Start::Nul, Start::Pipe, Start::NewConsole}) {
    const char* name = start == Start::Nul ? "nul" : start == Start::Pipe ? "pipe" : "console";
    SCOPED_TRACE(name);
    const fs::path out = root_ / (std::string("probe-") + name + ".txt");
    Command cmd;
    cmd.exe = probe.string();
    cmd.args = {std::to_string(reinterpret_cast<uintptr_t>(leaky)), out.string()};
    if (start == Start::Pipe) cmd.stdinData = "x";
    if (start == Start::NewConsole) {
      setConsoleProcAttr(cmd);
    } else {
      setPlatformProcAttr(cmd);
    }
    auto p = startProcess(cmd);
    ASSERT_TRUE(p) << p.error().text();
    auto code = (*p)->wait();
    ASSERT_TRUE(code) << code.error().text();
    ASSERT_EQ(*code, 0);
    std::ifstream in(out, std::ios::binary);
    std::string seen, console;
    in >> seen >> console;
    // Only the event tells: the child's own handles (its console's, those the system opens for
    // it) may have the same value as the parent's event, depending on what the parent opened
    // and closed before, so "open" there proves nothing.
    EXPECT_EQ(::WaitForSingleObject(leaky, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "an inheritable handle of the parent reached the child (value " << seen << " there)";
    // A console of its own for the program the user types into; none for the others.
    EXPECT_EQ(console, start == Start::NewConsole ? "console" : "noconsole");
  }
  // Input cannot be fed to a program that reads its own console.
  Command fed;
  fed.exe = probe.string();
  fed.stdinData = "x";
  setConsoleProcAttr(fed);
  EXPECT_FALSE(startProcess(fed));
  ::CloseHandle(leaky);
}

TEST_F(WindowsProc, ProgramInAFolderWithNonAsciiLettersStarts) {
  const fs::path dir = root_ / L"\u00dcn\u00ef \u5de5\u5177";
  fs::create_directories(dir);
  fs::copy_file(bin_ / "tool.exe", dir / "tool.exe");
  const std::u8string u8 = (dir / "tool.exe").u8string();
  Command cmd;
  cmd.exe = std::string(u8.begin(), u8.end());
  cmd.args = {"\xe2\x82\xac 1"};
  auto p = startProcess(cmd);
  ASSERT_TRUE(p) << p.error().text();
  auto rec = waitRecord("tool.exe", (*p)->pid());
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->args, std::vector<std::string>{"\xe2\x82\xac 1"});
  EXPECT_TRUE((*p)->terminate());
  EXPECT_TRUE((*p)->wait());
}

}  // namespace
