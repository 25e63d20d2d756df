// An SSH launch for real: the OpenSSH client, started by the launcher through a stand-in
// terminal, signs in to a local sshd on 127.0.0.1 with a throw-away key, and a command typed
// into the session runs on the "remote" side.
//
// The stand-in terminal records its command line and runs what it was given, with the typed
// lines as standard input. The client's test settings (port, key, known host) come from an
// `ssh` wrapper on the search path, never from the launcher's command line.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchers.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"
#include "support/recording.hpp"

using namespace orvanlink;
using namespace orvanlink::launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& text, fs::perms mode) {
  { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }
  fs::permissions(p, mode);
}

bool run(const std::vector<std::string>& args) {
  auto [status, out] = testsupport::runCapture(args);
  return status == 0;
}

class SshSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path sshd = "/usr/sbin/sshd";
    if (!fs::exists(sshd) || !fs::exists("/usr/bin/ssh")) {
      GTEST_SKIP() << "OpenSSH (openssh-server, openssh-client) is not installed";
    }
    // As root, sshd needs its privilege-separation folder, which its service creates at boot.
    if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
      std::error_code ec;
      fs::create_directories("/run/sshd", ec);
      fs::permissions("/run/sshd", fs::perms(0755), ec);
    }
    root_ = fs::temp_directory_path() / ("launcher-ssh-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    user_ = pw->pw_name;

    const std::string dir = root_.string();
    ASSERT_TRUE(run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "host", "-f",
                     dir + "/host_key"}));
    ASSERT_TRUE(run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "user", "-f",
                     dir + "/user_key"}));
    fs::copy_file(root_ / "user_key.pub", root_ / "authorized_keys");
    fs::permissions(root_ / "authorized_keys", fs::perms(0600));

    // A free port on the loopback interface, released just before sshd takes it.
    auto l = testsupport::listenOnLoopback();
    ASSERT_GT(l.port, 0);
    port_ = l.port;
    ::close(l.fd);
    const std::string port = std::to_string(port_);
    // Only the test's files: no system configuration, key-only sign-in, no password.
    auto [sshdPid, sshdOut] =
        testsupport::spawnWithStdoutPipe({sshd.string(),
                                          "-D",
                                          "-e",
                                          "-f",
                                          "/dev/null",
                                          "-h",
                                          dir + "/host_key",
                                          "-p",
                                          port,
                                          "-o",
                                          "ListenAddress=127.0.0.1",
                                          "-o",
                                          "AuthorizedKeysFile=" + dir + "/authorized_keys",
                                          "-o",
                                          "StrictModes=no",
                                          "-o",
                                          "PasswordAuthentication=no",
                                          "-o",
                                          "KbdInteractiveAuthentication=no",
                                          "-o",
                                          "PubkeyAuthentication=yes",
                                          "-o",
                                          "PermitRootLogin=prohibit-password",
                                          "-o",
                                          "UsePAM=no",
                                          "-o",
                                          "PidFile=none",
                                          "-o",
                                          "LogLevel=ERROR"},
                                         environ, true);
    sshdPid_ = sshdPid;
    if (sshdOut >= 0) ::close(sshdOut);
    ASSERT_GT(sshdPid_, 0) << "sshd did not start";

    // The client knows the throw-away host key and checks it strictly.
    const std::string hostKey = readFile(root_ / "host_key.pub");
    writeFile(root_ / "known_hosts", "[127.0.0.1]:" + port + " " + hostKey, fs::perms(0600));
    writeFile(root_ / "ssh_config",
              "Host *\n"
              "  Port " +
                  port +
                  "\n"
                  "  IdentityFile " +
                  dir +
                  "/user_key\n"
                  "  IdentitiesOnly yes\n"
                  "  UserKnownHostsFile " +
                  dir +
                  "/known_hosts\n"
                  "  GlobalKnownHostsFile /dev/null\n"
                  "  StrictHostKeyChecking yes\n"
                  "  BatchMode yes\n"
                  "  PasswordAuthentication no\n"
                  "  LogLevel ERROR\n",
              fs::perms(0600));
    writeFile(bin_ / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + dir + "/ssh_config' \"$@\"\n",
              fs::perms(0755));
    // The stand-in terminal: its arguments one per line, then the command after its run flag,
    // fed the typed lines.
    writeFile(bin_ / "x-terminal-emulator",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > '" +
                  dir +
                  "/terminal-args'\n"
                  "shift\n"
                  "exec \"$@\" < '" +
                  dir + "/typed' > '" + dir + "/terminal-output' 2>&1\n",
              fs::perms(0755));

    // The terminal and the wrapper come first; the system folders after them hold sh and the
    // programs the remote shell runs.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ASSERT_TRUE(waitForListener());
  }

  void TearDown() override {
    if (!oldPath_.empty()) setenv("PATH", oldPath_.c_str(), 1);
    for (int64_t pid : tracker_->list()) tracker_->kill(pid);
    testsupport::stopChild(sshdPid_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  bool waitForListener() {
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (ok) return true;
      if (::waitpid(sshdPid_, nullptr, WNOHANG) == sshdPid_) {
        sshdPid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  fs::path root_, bin_;
  std::string user_, oldPath_;
  uint16_t port_ = 0;
  pid_t sshdPid_ = -1;
  std::shared_ptr<ProcessTracker> tracker_ = std::make_shared<ProcessTracker>();
};

TEST_F(SshSession, TypedCommandRunsOnTheRemoteSide) {
  const fs::path effect = root_ / "remote-effect";
  writeFile(root_ / "typed", "echo \"signed in as $(id -un)\" > '" + effect.string() + "'\nexit\n",
            fs::perms(0600));
  auto res = launch(*tracker_, {"SSH", "127.0.0.1", user_, "not-used-password", "", ""});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->exePath, (bin_ / "x-terminal-emulator").string());
  EXPECT_EQ(res->cliCmd, "\"" + res->exePath + "\" -e " + (bin_ / "ssh").string() + " -l " + user_ +
                             " -- 127.0.0.1");

  // The session ends with the typed "exit": the terminal exits and the tracker lets it go.
  EXPECT_TRUE(recording::eventually([&] { return tracker_->count() == 0; }, 20s))
      << readFile(root_ / "terminal-output");
  EXPECT_EQ(readFile(effect), "signed in as " + user_ + "\n")
      << readFile(root_ / "terminal-output");
  EXPECT_EQ(readFile(root_ / "terminal-args"),
            "-e\n" + (bin_ / "ssh").string() + "\n-l\n" + user_ + "\n--\n127.0.0.1\n");
  // The password is never handed to the client.
  EXPECT_EQ(readFile(root_ / "terminal-args").find("not-used-password"), std::string::npos);
}

}  // namespace
