// Launches for real: the recorder helper stands in for every tool, under the tools' names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchers.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "support/launch_table.hpp"
#include "support/linux_launch_table.hpp"
#include "support/recording.hpp"
#include "tools.hpp"
#include "vnc_password.hpp"

using namespace orvanlink;
using namespace orvanlink::launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using recording::eventually;
using recording::hex;
using recording::Recorded;

bool processGone(int64_t pid) {
  // Reaped children have no /proc entry; a zombie still has one.
  return !fs::exists("/proc/" + std::to_string(pid));
}

class LauncherIntegration : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("launcher-it-" + std::to_string(getpid()));
    fs::remove_all(root_);
    bin_ = root_ / "bin";
    sys_ = root_ / "win" / "System32";
    rec_ = root_ / "rec";
    for (const auto& d : {bin_, sys_, rec_}) fs::create_directories(d);
    const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    recorder_ = fs::path(binDir) / "orvanlink-test-recorder";
    ASSERT_TRUE(fs::exists(recorder_)) << recorder_;
    for (const char* n :
         {"AnyDesk.exe", "rustdesk.exe", "UltraViewer_Desktop.exe", "TeamViewer.exe", "tool.exe",
          "quick.exe", "ssh", "vncviewer", "mstsc.exe", "x-terminal-emulator", "anydesk",
          "rustdesk", "teamviewer", "xfreerdp"}) {
      fs::copy_file(recorder_, bin_ / n);
    }
    fs::copy_file(recorder_, sys_ / "cmdkey.exe");
    fs::copy_file(recorder_, sys_ / "mstsc.exe");
    // The environment is set once, before any launch thread exists.
    // Only the stand-ins are on the search path, so a missing one is really missing.
    const std::string path = bin_.string();
    setenv("PATH", path.c_str(), 1);
    setenv("WINDIR", (root_ / "win").c_str(), 1);
    setenv("ORVANLINK_RECORD_DIR", rec_.c_str(), 1);
    // The viewer stand-in reads the password file it is given, as TigerVNC's viewer does.
    setenv("ORVANLINK_RECORD_READ_AFTER", "-passwd", 1);
    setPasswordFileLimit(1500ms);
    // Tools stay up until killed; the credential tool takes a while so that the order shows.
    setenv("ORVANLINK_RECORD_SLEEP_MS", "cmdkey.exe=150,quick.exe=0,60000", 1);
    setCredentialLifetime(300ms);
    // A descriptor opened without close-on-exec, as a careless library might: it must not
    // reach the tools.
    leaky_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky_, 3);
  }
  static void TearDownTestSuite() {
    ::close(leaky_);
    fs::remove_all(root_);
  }

 protected:
  void TearDown() override {
    for (int64_t pid : tracker_->list()) tracker_->kill(pid);
  }

  static std::string fill(std::string s) { return recording::fill(s, bin_, sys_, "/"); }

  static Result<Recorded> waitRecord(const std::string& name, int64_t pid, bool exited = false) {
    return recording::waitRecord(rec_, name, pid, exited);
  }

  static std::vector<Recorded> recordsOf(const std::string& name) {
    return recording::recordsOf(rec_, name);
  }

  static size_t recordCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator(rec_), {}));
  }

  std::shared_ptr<ProcessTracker> tracker_ = std::make_shared<ProcessTracker>();
  static inline fs::path root_, bin_, sys_, rec_, recorder_;
  static inline int leaky_ = -1;
};

TEST_F(LauncherIntegration, EveryLauncherStartsTheToolWithExactlyItsArguments) {
  auto cases = launchtable::launchCases();
  std::erase_if(cases, [](const auto& tc) { return tc.windowsOnly; });
  for (auto& tc : launchtable::linuxLaunchCases()) cases.push_back(tc);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    LaunchRequest req = tc.req;
    req.exePath = fill(req.exePath);
    auto res = launch(*tracker_, req);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->app, tc.app);
    EXPECT_EQ(res->exePath, fill(tc.exePath));
    EXPECT_EQ(res->injectMethod, tc.injectMethod);
    EXPECT_EQ(res->cliCmd, fill(tc.cliCmd));
    EXPECT_EQ(res->shellCmd, fill(tc.shellCmd));
    if (req.password.size() > 3) {  // long enough not to occur by chance
      for (const auto* f : {&res->app, &res->exePath, &res->cliCmd, &res->shellCmd}) {
        EXPECT_EQ(f->find(req.password), std::string::npos) << *f;
      }
    }
    auto ids = tracker_->list();
    EXPECT_NE(std::find(ids.begin(), ids.end(), res->pid), ids.end());

    // The identifier is the tool's own: no shell or wrapper in between.
    auto rec = waitRecord(tc.runsAs, res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->args, tc.args);
    EXPECT_EQ(rec->stdinHex, hex(tc.stdinBytes));
    EXPECT_TRUE(rec->newSession);
    std::map<std::string, std::string> fds = rec->fds;
    ASSERT_EQ(fds.size(), 3u) << "descriptors leaked into the tool";
    EXPECT_EQ(fds["1"], "/dev/null");
    EXPECT_EQ(fds["2"], "/dev/null");
    if (tc.stdinIsNull) {
      EXPECT_EQ(fds["0"], "/dev/null");
    } else {
      EXPECT_EQ(fds["0"].rfind("pipe:", 0), 0u) << fds["0"];
    }

    const size_t before = tracker_->count();
    EXPECT_TRUE(tracker_->kill(res->pid));
    EXPECT_EQ(tracker_->count(), before - 1);
    EXPECT_FALSE(tracker_->kill(res->pid));
    EXPECT_TRUE(eventually([&] { return processGone(res->pid); })) << "killed tool not reaped";
  }
}

// SSH runs in a terminal window: the first terminal on the search path, each given the client
// and its arguments as separate arguments after its own run flag.
TEST_F(LauncherIntegration, SshOpensTheClientInTheFirstTerminalFound) {
  const std::string pw = launchtable::kHardPassword;
  const std::string ssh = (bin_ / "ssh").string();
  struct Case {
    LaunchRequest req;
    std::vector<std::string> sshArgs;
  };
  for (const auto& c : {
           Case{{"OpenSSH", "srv", " root ", pw, "/ignored", ""}, {"-l", "root", "--", "srv"}},
           // Extra arguments are options: before the "--" that ends them.
           Case{{"ssh", " srv ", "", "", "", " -v  -p 2222 "}, {"-v", "-p", "2222", "--", "srv"}},
           Case{{"SSH", "user@10.0.0.7", "\t", pw, "", ""}, {"--", "user@10.0.0.7"}},
       }) {
    SCOPED_TRACE(c.req.remoteId);
    auto res = launch(*tracker_, c.req);
    ASSERT_TRUE(res) << res.error().text();
    const std::string term = (bin_ / "x-terminal-emulator").string();
    std::vector<std::string> args = {"-e", ssh};
    args.insert(args.end(), c.sshArgs.begin(), c.sshArgs.end());
    std::string shown = "\"" + term + "\"";
    for (const auto& a : args) shown += " " + a;
    EXPECT_EQ(res->app, "SSH");
    EXPECT_EQ(res->exePath, term);
    EXPECT_EQ(res->cliCmd, shown);
    EXPECT_EQ(res->shellCmd, shown);
    EXPECT_EQ(res->injectMethod, "OpenSSH client (gunakan key agent)");
    // The tracker holds the terminal itself, in a session of its own.
    auto rec = waitRecord("x-terminal-emulator", res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->args, args);
    EXPECT_TRUE(rec->newSession);
    EXPECT_EQ(rec->stdinHex, "");
    for (const auto& a : rec->args) EXPECT_EQ(a.find(pw), std::string::npos) << a;
    EXPECT_TRUE(tracker_->kill(res->pid));
  }

  // The order in which terminals are tried: each is used while it is the first one present.
  struct Restore {
    ~Restore() {
      setenv("PATH", bin_.c_str(), 1);
      for (const char* t : {"gnome-terminal", "konsole", "xfce4-terminal", "xterm"}) {
        fs::remove(bin_ / t);
      }
      if (!fs::exists(bin_ / "x-terminal-emulator")) {
        fs::copy_file(recorder_, bin_ / "x-terminal-emulator");
      }
    }
  } restore;
  for (const char* t : {"gnome-terminal", "konsole", "xfce4-terminal", "xterm"}) {
    fs::copy_file(recorder_, bin_ / t);
  }
  // A non-executable file and a folder under a terminal's name are skipped.
  const fs::path shadow = root_ / "shadow";
  fs::create_directories(shadow / "x-terminal-emulator");
  { std::ofstream(shadow / "gnome-terminal") << "#!/bin/sh\n"; }
  setenv("PATH", (shadow.string() + ":" + bin_.string()).c_str(), 1);
  for (auto [term, flag] : {std::pair{"x-terminal-emulator", "-e"},
                            {"gnome-terminal", "--"},
                            {"konsole", "-e"},
                            {"xfce4-terminal", "-x"},
                            {"xterm", "-e"}}) {
    SCOPED_TRACE(term);
    auto res = launch(*tracker_, {"SSH", "h", "", "", "", ""});
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->exePath, (bin_ / term).string());
    auto rec = waitRecord(term, res->pid);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->args, (std::vector<std::string>{flag, ssh, "--", "h"}));
    EXPECT_TRUE(tracker_->kill(res->pid));
    fs::remove(bin_ / term);
  }
  const size_t records = recordCount();
  auto none = launch(*tracker_, {"SSH", "h", "", "", "", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "gagal menjalankan ssh: tidak ada terminal untuk membuka sesi SSH: pasang salah satu "
            "dari x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal atau xterm");
  EXPECT_EQ(tracker_->count(), 0u);
  EXPECT_EQ(recordCount(), records);
}

std::string modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return buf;
}

// The viewer gets the password in a file of its own: obscured as VNC viewers read it, mode
// 0600 in a 0700 folder, named on the command line instead of the password, and gone once the
// viewer has read it although the viewer keeps running.
TEST_F(LauncherIntegration, VncPasswordFileIsPrivateAndRemovedOnceRead) {
  const std::string pw = launchtable::kHardPassword;
  auto res = launch(*tracker_, {"VNC", "127.0.0.1:5901", "", pw, "", ""});
  ASSERT_TRUE(res) << res.error().text();
  auto rec = waitRecord("vncviewer", res->pid);
  ASSERT_TRUE(rec) << rec.error().text();
  ASSERT_EQ(rec->args.size(), 3u);
  EXPECT_EQ(rec->args[0], "127.0.0.1:5901");
  EXPECT_EQ(rec->args[1], "-passwd");
  const fs::path file = rec->args[2];
  EXPECT_EQ(rec->readMode, "600");
  EXPECT_EQ(rec->readDirMode, "700");
  const auto obscured = vncObscuredPassword(pw);
  EXPECT_EQ(rec->readHex, hex(std::string(obscured.begin(), obscured.end())));
  EXPECT_EQ(res->cliCmd,
            "\"" + (bin_ / "vncviewer").string() + "\" 127.0.0.1:5901 -passwd " + file.string());
  EXPECT_EQ(res->injectMethod, "VNC Password File (0600, dihapus setelah dibaca)");
  EXPECT_TRUE(eventually([&] { return !fs::exists(file) && !fs::exists(file.parent_path()); }));
  EXPECT_EQ(tracker_->count(), 1u) << "the viewer still runs";
}

// A viewer that never reads the file: it goes with the viewer, or after the limit.
TEST_F(LauncherIntegration, VncPasswordFileUnreadGoesWithTheViewerOrAfterTheLimit) {
  unsetenv("ORVANLINK_RECORD_READ_AFTER");
  auto killed = launch(*tracker_, {"VNC", "h", "", "pw", "", ""});
  auto kept = launch(*tracker_, {"VNC", "h", "", "pw", "", ""});
  setenv("ORVANLINK_RECORD_READ_AFTER", "-passwd", 1);
  ASSERT_TRUE(killed && kept);
  auto r1 = waitRecord("vncviewer", killed->pid);
  auto r2 = waitRecord("vncviewer", kept->pid);
  ASSERT_TRUE(r1 && r2);
  const fs::path f1 = r1->args.at(2), f2 = r2->args.at(2);
  EXPECT_NE(f1, f2);
  EXPECT_EQ(modeOf(f1), "600");
  EXPECT_EQ(modeOf(f2), "600");
  EXPECT_EQ(r1->readHex, "") << "the stand-in was told not to read";
  ASSERT_TRUE(tracker_->kill(killed->pid));
  EXPECT_TRUE(eventually([&] { return !fs::exists(f1); }, 1s)) << "outlived its viewer";
  EXPECT_TRUE(fs::exists(f2));
  EXPECT_TRUE(eventually([&] { return !fs::exists(f2) && !fs::exists(f2.parent_path()); }, 5s));
}

// FreeRDP 3 is preferred where both generations are installed; an explicit path wins.
TEST_F(LauncherIntegration, FreeRdpLookup) {
  fs::copy_file(recorder_, bin_ / "xfreerdp3");
  auto res = launch(*tracker_, {"RDP", "h", "u", "", "", ""});
  auto explicitPath = launch(*tracker_, {"RDP", "h", "u", "", (bin_ / "tool.exe").string(), ""});
  fs::remove(bin_ / "xfreerdp3");
  ASSERT_TRUE(res && explicitPath);
  EXPECT_EQ(res->exePath, (bin_ / "xfreerdp3").string());
  EXPECT_EQ(explicitPath->exePath, (bin_ / "tool.exe").string());
  auto rec = waitRecord("tool.exe", explicitPath->pid);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, (std::vector<std::string>{"/v:h", "/u:u"}));
}

TEST_F(LauncherIntegration, BadInputFailsAndRegistersNothing) {
  fs::create_directories(root_ / "folder.exe");
  { std::ofstream(root_ / "noexec.exe") << "#!/bin/sh\n"; }
  const std::string folder = (root_ / "folder.exe").string();
  const std::string noexec = (root_ / "noexec.exe").string();
  const std::string missing = (root_ / "nowhere" / "AnyDesk.exe").string();
  struct Bad {
    LaunchRequest req;
    std::string error;  // whole text, or a prefix when it ends with ": "
  };
  std::vector<Bad> cases;
  for (const char* kind :
       {"AnyDesk", "RustDesk", "UltraViewer", "TeamViewer", "RDP", "VNC", "SSH", "tool"}) {
    cases.push_back({{kind, " \t\u00a0\u3000", "u", "p", folder, ""}, "ID / host remote kosong"});
  }
  // An ID or host that a tool could take for an option, or that no ID or host looks like,
  // is refused for every kind, with the tool itself in place.
  const std::map<std::string, std::string> tools = {
      {"AnyDesk", "AnyDesk.exe"}, {"RustDesk", "rustdesk.exe"}, {"TeamViewer", "TeamViewer.exe"},
      {"RDP", "xfreerdp"},        {"VNC", "vncviewer"},         {"SSH", "ssh"},
      {"tool", "tool.exe"}};
  const std::string badTarget =
      "ID / host remote tidak valid: tidak boleh diawali '-' atau berisi spasi atau karakter "
      "kontrol";
  // Remote Desktop, VNC and SSH take only what the host grammar accepts, and say so.
  const std::string hostForms =
      " tidak valid: gunakan nama host, alamat IPv4 atau alamat IPv6, dengan :port bila perlu "
      "(IPv6 dengan port dalam kurung siku: [alamat]:port)";
  const std::map<std::string, std::string> hostError = {
      {"RDP", "host RDP" + hostForms},
      {"SSH", "host SSH" + hostForms},
      {"VNC",
       "host VNC tidak valid: gunakan nama host, alamat IPv4 atau alamat IPv6 dalam kurung siku, "
       "dengan :display atau ::port bila perlu"}};
  auto targetError = [&](const std::string& kind) {
    return hostError.contains(kind) ? hostError.at(kind) : badTarget;
  };
  for (const auto& [kind, file] : tools) {
    for (const std::string& id : std::vector<std::string>{
             "-oProxyCommand=touch x", " --password=x ", "- 1", "a\tb", "srv\n-x", "srv\rx",
             std::string("a\0b", 3), "a\x7f", "a\u0085b", "a\u00a0b", "a\u2028b"}) {
      cases.push_back({{kind, id, "", "p", (bin_ / file).string(), ""}, targetError(kind)});
    }
  }
  cases.push_back({{"SSH", "srv -oProxyCommand=x", "", "", "", ""}, hostError.at("SSH")});
  // What a VNC viewer would read as a parameter, a configuration file or a network path, and
  // what no host is.
  for (const std::string host :
       {"via=evil", "PasswordFile=/tmp/x", "/tmp/x.vnc", "\\\\server\\share\\x.vnc", "C:\\x.vnc",
        "10.0.0.5:5900x", "host:99999", "h\"ost", "x,y", "2130706433"}) {
    for (const char* kind : {"VNC", "RDP"}) {
      cases.push_back({{kind, host, "", "p", "", ""}, hostError.at(kind)});
    }
  }
  cases.push_back({{"RDP", "host/admin", "", "p", "", ""}, hostError.at("RDP")});
  cases.push_back({{"SSH", "-x@srv", "", "", "", ""},
                   "nama pengguna SSH di depan host tidak valid: hanya huruf, angka dan . _ @ -, "
                   "dan tidak boleh diawali '-'"});
  // The entry's SSH user name: a Windows Terminal re-quoting would split one with quotes into
  // options, and one starting with '-' is an option itself.
  for (const std::string user :
       {"x\" \"-oProxyCommand=touch /tmp/pwned\" \"y", "-oProxyCommand=x", "a;b", "a b",
        "b\xc3\xbc"
        "di",
        "a'b"}) {
    cases.push_back({{"SSH", "srv", user, "", "", ""},
                     "nama pengguna SSH tidak valid: hanya huruf, angka dan . _ @ -, dan tidak "
                     "boleh diawali '-'"});
  }
  // The password goes through standard input as one line.
  for (const char* pw : {"a\nb", "ab\r", "\n", "a\r\nb"}) {
    for (const char* kind : {"AnyDesk", "RDP"}) {
      cases.push_back({{kind, "h1", "", pw, (bin_ / "AnyDesk.exe").string(), ""},
                       "password berisi baris baru (CR/LF) dan tidak dapat dikirim lewat input "
                       "standar"});
    }
  }
  // No Linux build exists, whatever the entry holds.
  for (const std::string& path : {std::string(), (bin_ / "tool.exe").string()}) {
    cases.push_back({{"UltraViewer", "1", "", "p", path, ""},
                     "UltraViewer tidak tersedia untuk Linux: buka perangkat ini dari Windows"});
  }
  for (const char* kind : {"AnyDesk", "RustDesk", "TeamViewer", "RDP"}) {
    cases.push_back({{kind, "h1", "", "p", "  " + missing + " ", ""},
                     "binary tidak ditemukan pada path: " + missing});
  }
  cases.push_back({{"AnyDesk", "1", "", "p", folder, ""}, "gagal menjalankan AnyDesk: "});
  cases.push_back({{"RustDesk", "1", "", "p", noexec, ""}, "gagal menjalankan RustDesk: "});
  cases.push_back({{"RDP", "h1", "", "", folder, ""}, "gagal membuka FreeRDP: "});
  cases.push_back({{"TeamViewer", "1", "", "", noexec, ""}, "gagal menjalankan TeamViewer: "});
  cases.push_back(
      {{"tool", "1", "", "", "   ", ""}, "path executable custom belum diatur untuk akun ini"});
  cases.push_back({{"tool", "1", "", "", missing, ""}, "binary tidak ditemukan: " + missing});
  cases.push_back({{"tool", "1", "", "", R"(C:\Tools\x.exe)", ""},
                   R"(binary tidak ditemukan: C:\Tools\x.exe)"});
  cases.push_back(
      {{"tool", "1", "", "", "no-such-tool.exe", ""}, "gagal menjalankan no-such-tool.exe: "});
  cases.push_back({{"tool", "1", "", "", folder, ""}, "gagal menjalankan folder.exe: "});

  const size_t recordsBefore = recordCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.appType + " / " + c.req.exePath);
    auto res = launch(*tracker_, c.req);
    ASSERT_FALSE(res);
    const std::string& text = res.error().text();
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
      EXPECT_GT(text.size(), c.error.size()) << "the start error's text follows";
    } else {
      EXPECT_EQ(text, c.error);
    }
    EXPECT_EQ(tracker_->count(), 0u);
  }

  // Tools missing from the search path.
  for (auto [tool, kind, prefix] :
       {std::tuple{"ssh", "SSH", "gagal menjalankan ssh: "},
        std::tuple{"vncviewer", "VNC", "gagal menjalankan VNC Viewer: "},
        std::tuple{"xfreerdp", "RDP",
                   "FreeRDP (xfreerdp3 / xfreerdp) tidak ditemukan. Pasang paket freerdp3-x11 "
                   "atau freerdp2-x11, atau atur path binary di menu Path .exe"},
        std::tuple{"anydesk", "AnyDesk",
                   "AnyDesk.exe tidak ditemukan. Atur path binary di menu Path .exe"}}) {
    fs::rename(bin_ / tool, bin_ / "off");
    auto res = launch(*tracker_, {kind, "h", "", "", "", ""});
    fs::rename(bin_ / "off", bin_ / tool);
    ASSERT_FALSE(res) << kind;
    EXPECT_EQ(res.error().text().rfind(prefix, 0), 0u) << res.error().text();
    EXPECT_EQ(tracker_->count(), 0u);
  }
  EXPECT_EQ(recordCount(), recordsBefore) << "a failed launch started something";
}

// Bare names (the VNC viewer without a path, a custom program named without a folder) come
// only from absolute folders of PATH: an empty or relative entry names the current folder or
// one below it, and a program of that name there must not start.
TEST_F(LauncherIntegration, BareNamesComeOnlyFromAbsoluteFoldersOfPath) {
  const fs::path here = root_ / "here";
  fs::create_directories(here / "rel");
  for (const char* n : {"vncviewer", "tool.exe"}) {
    fs::copy_file(recorder_, here / "rel" / n);
    fs::copy_file(recorder_, here / n);
  }
  struct Restore {
    fs::path cwd = fs::current_path();
    ~Restore() {
      fs::current_path(cwd);
      setenv("PATH", bin_.c_str(), 1);
    }
  } restore;
  fs::current_path(here);
  setenv("PATH", "rel::.:./rel", 1);
  const size_t before = recordCount();
  for (auto [req, error] : {std::pair<LaunchRequest, std::string>{
                                {"VNC", "10.0.0.5", "", "", "", ""},
                                "gagal menjalankan VNC Viewer: vncviewer: tidak ditemukan di PATH"},
                            std::pair<LaunchRequest, std::string>{
                                {"tool", "1", "", "", "tool.exe", ""},
                                "gagal menjalankan tool.exe: tool.exe: tidak ditemukan di PATH"}}) {
    SCOPED_TRACE(req.appType);
    auto res = launch(*tracker_, req);
    ASSERT_FALSE(res) << "started " << res->exePath;
    EXPECT_EQ(res.error().text(), error);
    EXPECT_EQ(tracker_->count(), 0u);
  }
  EXPECT_EQ(recordCount(), before) << "a program from a relative folder ran";

  // The same folder named absolutely is searched.
  setenv("PATH", ("rel:" + (here / "rel").string()).c_str(), 1);
  auto res = launch(*tracker_, {"tool", "1", "", "", "tool.exe", ""});
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_TRUE(waitRecord("tool.exe", res->pid));
}

TEST_F(LauncherIntegration, LargeStandardInputArrivesWhole) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto res = launch(*tracker_, {"AnyDesk", "1", "", big, (bin_ / "AnyDesk.exe").string(), ""});
  ASSERT_TRUE(res) << res.error().text();
  auto rec = waitRecord("AnyDesk.exe", res->pid);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->stdinHex.size(), 2 * (big.size() + 1));
  EXPECT_TRUE(rec->stdinHex == hex(big + "\n"));
}

// The feeder's copy of the input (a password) is wiped once written.
TEST(StdinFeeder, WritesEverythingThenWipesItsCopy) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data = secretText("rahasia-123\n");
  const char* buf = data.data();
  const size_t cap = data.capacity();
  feedStdin(fds[1], data);  // closes its end
  std::string got;
  char chunk[64];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "rahasia-123\n");
  EXPECT_TRUE(data.empty());
  ASSERT_EQ(data.data(), buf);
  for (size_t i = 0; i < cap; ++i) EXPECT_EQ(buf[i], '\0') << i;
}

TEST_F(LauncherIntegration, TrackerForgetsToolsThatExitAndReapsThem) {
  auto res = launch(*tracker_, {"tool", "1", "", "", (bin_ / "quick.exe").string(), ""});
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_TRUE(waitRecord("quick.exe", res->pid, true));
  EXPECT_TRUE(eventually([&] { return tracker_->count() == 0; }));
  EXPECT_TRUE(tracker_->list().empty());
  EXPECT_TRUE(eventually([&] { return processGone(res->pid); })) << "exited tool left a zombie";
  EXPECT_FALSE(tracker_->kill(res->pid));
}

// A fake process whose identifier collides with a tracked one, to show that a waiter whose
// process has ended does not drop a newer process filed under the same identifier.
class FakeProcess final : public Process {
 public:
  explicit FakeProcess(int64_t pid) : pid_(pid) {}
  int64_t pid() const override { return pid_; }
  Result<int> wait() override {
    while (!release) std::this_thread::sleep_for(1ms);
    return 0;
  }
  Result<void> terminate() override {
    terminated = true;
    return {};
  }
  std::atomic<bool> terminated{false};
  std::atomic<bool> release{false};  // lets wait() return

 private:
  int64_t pid_;
};

TEST_F(LauncherIntegration, StaleWaiterKeepsTheNewerProcessUnderAReusedIdentifier) {
  auto oldP = std::make_shared<FakeProcess>(777777);
  auto newP = std::make_shared<FakeProcess>(777777);
  tracker_->track(oldP);
  tracker_->track(newP);  // replaces the entry, as a reused identifier would
  oldP->release = true;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tracker_->count(), 1u);
  EXPECT_TRUE(tracker_->kill(777777));
  EXPECT_TRUE(newP->terminated);
  EXPECT_FALSE(oldP->terminated);
  newP->release = true;
  EXPECT_EQ(tracker_->count(), 0u);
}

TEST_F(LauncherIntegration, ConcurrentLaunchesAndKills) {
  constexpr int kThreads = 4, kPerThread = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int64_t> mine;
      for (int i = 0; i < kPerThread; ++i) {
        static const char* kinds[] = {"AnyDesk", "ssh", "vnc", "tool"};
        LaunchRequest req{kinds[(t + i) % 4],
                          "id" + std::to_string(i),
                          "",
                          "pw",
                          (bin_ / "tool.exe").string(),
                          ""};
        if (req.appType == "AnyDesk") req.exePath = (bin_ / "AnyDesk.exe").string();
        auto r = launch(*tracker_, req);
        if (!r) {
          ++failures;
          continue;
        }
        mine.push_back(r->pid);
        (void)tracker_->count();
        (void)tracker_->list();
      }
      for (int64_t pid : mine) {
        if (!tracker_->kill(pid)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(tracker_->count(), 0u);
}

}  // namespace
