#include "launchers.hpp"

#include "orvanlink/common/env.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>

#include "orvanlink/launcher/host.hpp"
#include "rdp_credential.hpp"
#include "rdp_delegation.hpp"
#include "tool_kinds.hpp"
#include "tools.hpp"

namespace orvanlink::launcher {
namespace {

// The Credential Manager exists only on Windows; elsewhere Remote Desktop takes the password
// another way (launchers_posix.cpp).
#ifdef _WIN32
constexpr bool kHasCredentialStore = true;
#else
constexpr bool kHasCredentialStore = false;
#endif

// Long enough for the client to start, connect and read the credential also on a slow machine
// or network; short enough that the password does not stay in the store.
constexpr std::chrono::milliseconds kCredentialLifetime{30'000};
std::atomic<int64_t> gCredentialLifetimeMs{kCredentialLifetime.count()};

}  // namespace

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

Result<LaunchResult> startAndReport(Command& cmd, ProcessTracker& tracker,
                                    std::string_view failPrefix, std::string app,
                                    std::string_view injectMethod) {
  auto pid = startDetached(cmd, tracker);
  if (!pid) return std::unexpected(wrap(failPrefix, pid.error()));
  LaunchResult r;
  r.pid = *pid;
  r.app = std::move(app);
  r.exePath = cmd.exe;
  r.injectMethod = std::string(injectMethod);
  return r;
}

namespace {

std::string windowsFolder() {
  auto w = getEnvUtf8("WINDIR");
  if (!w || w->empty()) return R"(C:\Windows)";
  return *w;
}

}  // namespace

void setCredentialLifetime(std::chrono::milliseconds d) {
  gCredentialLifetimeMs = d.count();
}
std::chrono::milliseconds credentialLifetime() {
  return std::chrono::milliseconds(gCredentialLifetimeMs.load());
}

void setPlatformProcAttr(Command& cmd) {
  cmd.attrs.present = true;
  cmd.attrs.creationFlags |= kDetachedProcess | kCreateNewProcessGroup;
}

void setConsoleProcAttr(Command& cmd) {
  cmd.attrs.present = true;
  cmd.attrs.creationFlags = kCreateNewConsole | kCreateNewProcessGroup;
}

Result<int64_t> startDetached(Command& cmd, ProcessTracker& tracker) {
  setPlatformProcAttr(cmd);
  auto p = startProcess(cmd);
  if (!p) return std::unexpected(p.error());
  return tracker.track(std::move(*p));
}

std::vector<std::string> rdpCredentialTargets(std::string_view host) {
  std::vector<std::string> out{"TERMSRV/" + std::string(host)};
  // A port is what follows the last ':' when the text before it names the same host alone
  // ("1::2:3389" is an address of its own, not "1::2" with a port).
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return out;
  const std::string_view bare = host.substr(0, colon);
  const auto whole = parseHostTarget("rdp", host);
  const auto alone = parseHostTarget("rdp", bare);
  if (whole && alone && whole->host == alone->host) out.push_back("TERMSRV/" + std::string(bare));
  return out;
}

std::shared_ptr<const HeldProgram> heldProgram(const LaunchRequest& req, std::string_view exe) {
  if (!req.program || exe.empty() || exe != trimSpace(req.exePath)) return nullptr;
  return req.program;
}

Result<LaunchResult> launch(ProcessTracker& tracker, const LaunchRequest& req) {
  const detail::ToolKindInfo& kind = detail::toolKindOf(req.appType);
  if (trimSpace(req.remoteId).empty()) return fail("ID / host remote kosong");
  return kind.launch(tracker, req);
}

Result<LaunchResult> launchAnyDesk(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string id = cleanId(req.remoteId);
  if (auto ok = checkRemoteTarget(id); !ok) return std::unexpected(ok.error());
  // The tool reads the password as one line: a line break would cut it short and hand the
  // rest to whatever reads next.
  if (req.password.find_first_of("\r\n") != std::string::npos) {
    return fail("password berisi baris baru (CR/LF) dan tidak dapat dikirim lewat input standar");
  }
  auto exe = resolveExe("anydesk", req.exePath);
  if (!exe) return std::unexpected(exe.error());
  Command cmd;
  cmd.exe = *exe;
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = {id};
  if (!req.password.empty()) {
    cmd.args.emplace_back("--with-password");
    cmd.stdinData = secretText(req.password, "\n");
  }
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  const std::string args = joinArgs(cmd.args);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan AnyDesk: ", "AnyDesk",
                          "AES-256-GCM -> Stdin Pipe (--with-password)");
  if (!r) return r;
  r->shellCmd = "echo \"" + std::string(kMask) + "\" | " + quoted(*exe) + " " + args;
  r->cliCmd = quoted(*exe) + " " + args;
  return r;
}

Result<LaunchResult> launchRustDesk(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string id = cleanId(req.remoteId);
  if (auto ok = checkRemoteTarget(id); !ok) return std::unexpected(ok.error());
  auto exe = resolveExe("rustdesk", req.exePath);
  if (!exe) return std::unexpected(exe.error());
  Command cmd;
  cmd.exe = *exe;
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = {"--connect", id};
  if (!req.password.empty()) {
    cmd.args.emplace_back("--password");
    cmd.args.push_back(secretText(req.password));
  }
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan RustDesk: ", "RustDesk",
                          "AES-256-GCM -> CLI Flag (--password)");
  if (!r) return r;
  r->shellCmd = quoted(*exe) + " --connect " + id + " --password " + std::string(kMask);
  r->cliCmd = r->shellCmd;
  return r;
}

Result<LaunchResult> launchUltraViewer(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string id = cleanId(req.remoteId);
  if (auto ok = checkRemoteTarget(id); !ok) return std::unexpected(ok.error());
  auto exe = resolveExe("ultraviewer", req.exePath);
  if (!exe) return std::unexpected(exe.error());
  Command cmd;
  cmd.exe = *exe;
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = {"-id:" + id};
  if (!req.password.empty()) cmd.args.push_back(secretText("-p:", req.password));
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan UltraViewer: ", "UltraViewer",
                          "AES-256-GCM -> CLI Argument (-id / -p)");
  if (!r) return r;
  r->shellCmd = quoted(*exe) + " -id:" + id + " -p:" + std::string(kMask);
  r->cliCmd = r->shellCmd;
  return r;
}

Result<LaunchResult> launchTeamViewer(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string id = cleanId(req.remoteId);
  if (auto ok = checkRemoteTarget(id); !ok) return std::unexpected(ok.error());
  auto exe = resolveExe("teamviewer", req.exePath);
  if (!exe) return std::unexpected(exe.error());
  Command cmd;
  cmd.exe = *exe;
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = {"-i", id};
  if (!req.password.empty()) {
    cmd.args.emplace_back("--Password");
    cmd.args.push_back(secretText(req.password));
  }
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan TeamViewer: ", "TeamViewer",
                          "AES-256-GCM -> CLI Flag (--Password)");
  if (!r) return r;
  r->shellCmd = quoted(*exe) + " -i " + id + " --Password " + std::string(kMask);
  r->cliCmd = r->shellCmd;
  return r;
}

Result<LaunchResult> launchRdp(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string host = cleanId(req.remoteId);
  if (auto ok = parseHostTarget("rdp", host); !ok) return std::unexpected(ok.error());
  std::string user(trimSpace(req.username));
  if (user.empty()) user = "Administrator";
  const std::string system32 = joinPath(windowsFolder(), "System32");
  const std::string clientPath = joinPath(system32, "mstsc.exe");
  // A relative client path would be looked up in the current folder, not in the system's.
  const bool clientFound = isAbsolutePath(clientPath) && fileExists(clientPath);

  Command cmd;
  cmd.args = withExtra({"/v:" + host}, req.extraArgs);

  // The credential is stored before the client starts and kept for the lifetime counted from
  // its start, so the client has had time to connect; a client that did not start needs it no
  // more. The display lines keep the equivalent cmdkey command, which is what a user would type.
  const bool withCredential = kHasCredentialStore && !req.password.empty();
  RdpHold hold;
  if constexpr (kHasCredentialStore) {
    if (withCredential) hold = holdRdpCredential(host, user, req.password);
  }

  cmd.exe = clientFound ? clientPath : "mstsc.exe";
  auto r = startAndReport(cmd, tracker, "gagal membuka mstsc: ", "RDP",
                          "Windows Credential Manager (cmdkey) -> mstsc.exe");
  if constexpr (kHasCredentialStore) {
    if (withCredential) {
      releaseRdpCredential(std::move(hold),
                           r ? credentialLifetime() : std::chrono::milliseconds::zero());
    }
  }
  if (!r) return r;
  // A domain computer may keep the stored password from the client (it then asks for it).
  if constexpr (kHasCredentialStore) {
    if (withCredential) r->note = ntlmOnlyDelegationNote(host, savedCredentialDelegation());
  }
  r->shellCmd = "cmdkey /generic:TERMSRV/" + host + " /user:" + user +
                " /pass:" + std::string(kMask) + " && " + quoted(cmd.exe) + " /v:" + host;
  r->cliCmd = quoted(cmd.exe) + " /v:" + host;
  return r;
}

Result<void> findInstalled(std::string_view key, std::string_view exePath) {
  if (resolveExe(key, exePath)) return {};
  return fail(displayName(key) + " tidak ditemukan di komputer ini");
}

Result<void> findAlways(std::string_view /*key*/, std::string_view /*exePath*/) {
  return {};
}

Result<void> findVnc(std::string_view key, std::string_view exePath) {
  if (resolveExe(key, exePath)) return {};
#ifdef _WIN32
  if (trimSpace(exePath).empty() && findOnSearchPath("vncviewer.exe")) return {};
#endif
  return fail("VNC Viewer tidak ditemukan di komputer ini");
}

Result<LaunchResult> launchVnc(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string host = cleanId(req.remoteId);
  // The viewer reads "Name=Value" as a parameter and a path as a configuration file (a UNC
  // path makes Windows contact that server): only a host with its display or port passes.
  if (auto ok = parseHostTarget("vnc", host); !ok) return std::unexpected(ok.error());
  auto exe = resolveExe("vnc", req.exePath);
  Command cmd;
  cmd.exe = exe ? *exe : "vncviewer";
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = withExtra({host}, req.extraArgs);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan VNC Viewer: ", "VNC",
                          "VNC Viewer CLI (password diminta di UI viewer)");
  if (!r) return r;
  r->shellCmd = quoted(cmd.exe) + " " + joinArgs(cmd.args);
  r->cliCmd = r->shellCmd;
  return r;
}

// SSH is interactive: the client asks for the host key, the password or the key's passphrase
// and then is the remote shell, so it runs in a window of its own that the user types into.
// Each program is given as its own argument, never a shell string, so nothing in the host or
// user name is read by a shell. Where the window comes from:
//
// Windows: Windows Terminal (wt.exe on PATH, else the per-user alias
//   %LOCALAPPDATA%\Microsoft\WindowsApps\wt.exe) as `wt.exe new-tab <ssh.exe> ...`, unless an
//   argument holds a ';', which Windows Terminal takes as a command separator wherever it is,
//   or a '"', which it does not escape when it quotes the arguments again for the new tab (so
//   the rest of that argument would reach ssh.exe as arguments of their own); otherwise
//   ssh.exe itself in a new console. ssh.exe is the system's OpenSSH client
//   (%WINDIR%\System32\OpenSSH\ssh.exe), else the first on PATH.
// Elsewhere: the first terminal found on PATH, in this order, each with its own way to run a
//   command given as separate arguments: x-terminal-emulator -e (the desktop's choice),
//   gnome-terminal --, konsole -e, xfce4-terminal -x, xterm -e. ssh is the first on PATH.
//
// The client and the terminal are looked up before the start, so a missing one is an error
// here, not a window that opens and closes at once. The tracker tracks what was started: the
// terminal (some hand the window to a server and exit at once) or the console's client.
namespace {

struct SshWindow {
  Command cmd;
  std::string shown;  // the command line as started, for the display fields
};

std::string shownLine(const Command& cmd) {
  std::string out = quoted(cmd.exe);
  for (const auto& a : cmd.args) out += " " + a;
  return out;
}

#ifdef _WIN32
Result<SshWindow> sshWindow(const std::vector<std::string>& sshArgs) {
  auto ssh = findInFolder(joinPath(joinPath(windowsFolder(), "System32"), "OpenSSH"), "ssh.exe");
  if (!ssh) ssh = findOnSearchPath("ssh.exe");
  if (!ssh) return fail("ssh.exe (OpenSSH) tidak ditemukan di System32\\OpenSSH atau PATH");
  bool separatorInside = false;
  for (const auto& a : sshArgs) separatorInside |= a.find_first_of(";\"") != std::string::npos;
  std::optional<std::string> wt;
  if (!separatorInside) {
    wt = findOnSearchPath("wt.exe");
    if (!wt) {
      if (auto local = getEnvUtf8("LOCALAPPDATA"); local && !local->empty()) {
        wt = findInFolder(joinPath(joinPath(*local, "Microsoft"), "WindowsApps"), "wt.exe");
      }
    }
  }
  SshWindow w;
  if (wt) {
    w.cmd.exe = *wt;
    w.cmd.args = {"new-tab", *ssh};
  } else {
    w.cmd.exe = *ssh;
  }
  w.cmd.args.insert(w.cmd.args.end(), sshArgs.begin(), sshArgs.end());
  w.shown = shownLine(w.cmd);
  return w;
}
#else
struct Terminal {
  std::string_view name;
  std::string_view runFlag;  // what precedes the command and its arguments
};
constexpr std::array<Terminal, 5> kTerminals = {{
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"xterm", "-e"},
}};

Result<SshWindow> sshWindow(const std::vector<std::string>& sshArgs) {
  auto ssh = findOnSearchPath("ssh");
  if (!ssh) return fail("ssh (OpenSSH) tidak ditemukan di PATH");
  for (const auto& t : kTerminals) {
    auto term = findOnSearchPath(t.name);
    if (!term) continue;
    SshWindow w;
    w.cmd.exe = *term;
    w.cmd.args = {std::string(t.runFlag), *ssh};
    w.cmd.args.insert(w.cmd.args.end(), sshArgs.begin(), sshArgs.end());
    w.shown = shownLine(w.cmd);
    return w;
  }
  return fail(
      "tidak ada terminal untuk membuka sesi SSH: pasang salah satu dari x-terminal-emulator, "
      "gnome-terminal, konsole, xfce4-terminal atau xterm");
}
#endif

}  // namespace

Result<void> findSsh(std::string_view /*key*/, std::string_view /*exePath*/) {
  // The client and a window for it, as a launch looks for them (any host will do).
  if (auto window = sshWindow({"host"}); !window) return std::unexpected(window.error());
  return {};
}

Result<LaunchResult> launchSsh(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string host(trimSpace(req.remoteId));
  if (auto ok = parseHostTarget("ssh", host); !ok) return std::unexpected(ok.error());
  std::vector<std::string> args;
  const std::string user(trimSpace(req.username));
  if (!user.empty()) {
    if (!isSshUser(user)) {
      return fail(
          "nama pengguna SSH tidak valid: hanya huruf, angka dan . _ @ -, dan tidak boleh "
          "diawali '-'");
    }
    args = {"-l", user};
  }
  // The extra arguments are options; "--" ends them, so OpenSSH reads nothing from the
  // destination on as an option (it would read options after the host otherwise).
  args = withExtra(std::move(args), req.extraArgs);
  args.emplace_back("--");
  args.push_back(host);
  auto window = sshWindow(args);
  if (!window) return std::unexpected(wrap("gagal menjalankan ssh: ", window.error()));
  setConsoleProcAttr(window->cmd);
  auto pid = startProcess(window->cmd);
  if (!pid) return std::unexpected(wrap("gagal menjalankan ssh: ", pid.error()));
  LaunchResult r;
  r.pid = tracker.track(std::move(*pid));
  r.app = "SSH";
  r.exePath = window->cmd.exe;
  r.injectMethod = "OpenSSH client (gunakan key agent)";
  r.shellCmd = window->shown;
  r.cliCmd = r.shellCmd;
  return r;
}

Result<LaunchResult> launchGeneric(ProcessTracker& tracker, const LaunchRequest& req) {
  const std::string id = cleanId(req.remoteId);
  if (auto ok = checkRemoteTarget(id); !ok) return std::unexpected(ok.error());
  const std::string path(trimSpace(req.exePath));
  if (path.empty()) return fail("path executable custom belum diatur untuk akun ini");
  if (!pathExists(path) && path.find_first_of("\\/") != std::string::npos) {
    return fail("binary tidak ditemukan: " + path);
  }
  Command cmd;
  cmd.exe = path;
  cmd.file = heldProgram(req, cmd.exe);
  cmd.args = {"--host", id};
  if (!req.password.empty()) {
    cmd.args.emplace_back("--pass");
    cmd.args.push_back(secretText(req.password));
  }
  cmd.args = withExtra(std::move(cmd.args), req.extraArgs);
  const std::string name = baseName(path);
  auto r = startAndReport(cmd, tracker, "gagal menjalankan " + name + ": ", name,
                          "Custom Executable (.exe Path)");
  if (!r) return r;
  r->shellCmd = quoted(path) + " --host " + id;
  r->cliCmd = r->shellCmd;
  return r;
}

}  // namespace orvanlink::launcher
