// The Linux launches with the real clients that Debian packages, each started under Xvfb
// against something on 127.0.0.1: FreeRDP against a listener that records what the client
// sends first and against FreeRDP's shadow server, which checks the password with NLA,
// TigerVNC's viewer against TigerVNC's own server with a password.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launchers.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"
#include "support/recording.hpp"

using namespace orvanlink::launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recording::eventually;

namespace {

// A program the test started, with its standard output drained into a text by a thread.
class Started {
 public:
  explicit Started(const std::vector<std::string>& args) {
    auto [pid, fd] = testsupport::spawnWithStdoutPipe(args, environ, true);
    pid_ = pid;
    if (fd >= 0) {
      reader_ = std::thread([this, fd] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
          std::lock_guard l(mu_);
          out_.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
      });
    }
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  bool ok() const { return pid_ > 0; }
  std::string out() {
    std::lock_guard l(mu_);
    return out_;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

class RealClients : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / ("launcher-real-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The clients keep their settings and known hosts under HOME: a throw-away one.
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // No reset when the last client goes: the shadow server opens and closes the display
    // while it starts, and a reset in between makes its next open fail.
    xvfb_ = new Started({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                         "-screen", "0", "1280x800x24"});
    ASSERT_TRUE(xvfb_->ok());
    ASSERT_TRUE(eventually([] { return xvfb_->out().find('\n') != std::string::npos; }));
    const std::string display = ":" + xvfb_->out().substr(0, xvfb_->out().find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    fs::remove_all(home_);
  }

 protected:
  void TearDown() override {
    for (int64_t pid : tracker_.list()) tracker_.kill(pid);
  }

  ProcessTracker tracker_;
  static inline Started* xvfb_ = nullptr;
  static inline fs::path home_;
};

// FreeRDP reaches the listener with the host it was given and the user in the connection
// request's cookie; the password is on its standard input, not on its command line.
TEST_F(RealClients, FreeRdpConnectsWithUserAndHost) {
  auto l = testsupport::listenOnLoopback();
  ASSERT_GE(l.fd, 0);
  std::string first;
  std::thread server([&] {
    pollfd p{l.fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return;
    const int c = ::accept(l.fd, nullptr, nullptr);
    if (c < 0) return;
    // The X.224 connection request arrives in one TPKT; its length is in bytes 2 and 3.
    char buf[512];
    for (pollfd q{c, POLLIN, 0}; ::poll(&q, 1, 10000) > 0;) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      first.append(buf, static_cast<size_t>(n));
      auto byteAt = [&](size_t k) {
        return static_cast<size_t>(static_cast<unsigned char>(first[k]));
      };
      if (first.size() >= 4 && first.size() >= ((byteAt(2) << 8) | byteAt(3))) {
        break;
      }
    }
    ::close(c);
  });
  const std::string pw = "Rahasia-RDP-123";
  auto res = launch(
      tracker_, {"Remote Desktop", "127.0.0.1:" + std::to_string(l.port), " budi ", pw, "", ""});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_TRUE(res->exePath == "/usr/bin/xfreerdp" || res->exePath == "/usr/bin/xfreerdp3")
      << res->exePath;
  server.join();
  ::close(l.fd);
  // FreeRDP overwrites its own argument area once it has parsed it, so what it was started
  // with is checked with the recorder stand-in; here what the launcher reports.
  EXPECT_EQ(res->cliCmd, "\"" + res->exePath + "\" /v:127.0.0.1:" + std::to_string(l.port) +
                             " /u:budi /from-stdin");
  ASSERT_GE(first.size(), 11u) << "the client did not connect";
  EXPECT_EQ(first[0], '\x03') << "not a TPKT";
  EXPECT_EQ(static_cast<unsigned char>(first[5]), 0xE0) << "not an X.224 connection request";
  EXPECT_NE(first.find("Cookie: mstshash=budi\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find(pw), std::string::npos);
}

// Remote Desktop with a real login: FreeRDP's shadow server on 127.0.0.1 checks the password
// with NLA against the SAM file of a throw-away user. The right password handed over on the
// client's standard input opens the session, which stays up; a wrong one is refused by the
// server. So the line FreeRDP reads there is taken as the password (not as a domain or an
// answer to some other question).
TEST_F(RealClients, FreeRdpSignsInToAServerThatChecksThePassword) {
  const std::string user = "tamu";
  const std::string pw = "Rahasia-RDP-123";
  const fs::path sam = home_ / "sam.txt";
  {
    auto [st, line] =
        testsupport::runCapture({"/usr/bin/winpr-hash", "-u", user, "-p", pw, "-f", "sam"});
    ASSERT_EQ(st, 0) << line;
    std::ofstream(sam) << line;
  }
  auto probe = testsupport::listenOnLoopback();
  const uint16_t port = probe.port;
  ::close(probe.fd);
  Started server(
      {"/bin/sh", "-c",
       "exec /usr/bin/freerdp-shadow-cli /bind-address:127.0.0.1 /port:" + std::to_string(port) +
           " /sec:nla '/sam-file:" + sam.string() + "' +auth 2>&1"});
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(eventually(
      [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return up;
      },
      30s))
      << server.out();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const std::string refused = "Message Integrity Check (MIC) verification failed";
  // The server's self-signed certificate is taken on first use (the client cannot ask: its
  // standard input carries the password).
  const std::string trust = "/cert:tofu";

  auto wrong = launch(tracker_, {"RDP", target, user, "salah-sekali", "", trust});
  ASSERT_TRUE(wrong) << wrong.error().text();
  EXPECT_TRUE(eventually([&] { return countOf(server.out(), refused) > 0; }, 30s)) << server.out();
  // Refused, the client gives up by itself.
  EXPECT_TRUE(eventually([&] { return tracker_.count() == 0; }, 30s));
  tracker_.kill(wrong->pid);
  const size_t refusals = countOf(server.out(), refused);

  auto res = launch(tracker_, {"RDP", target, " " + user + " ", pw, "", trust});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->cliCmd, "\"" + res->exePath + "\" /v:" + target + " /u:" + user + " /from-stdin");
  // The session's window shows the shadowed desktop.
  EXPECT_TRUE(eventually(
      [] {
        auto [st, tree] = testsupport::runCapture({"/usr/bin/xwininfo", "-root", "-tree"});
        return st == 0 && tree.find("FreeRDP: 127.0.0.1") != std::string::npos;
      },
      30s))
      << server.out();
  // And it stays up: the client is still running a while later, and nothing was refused.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(tracker_.list(), std::vector<int64_t>{res->pid}) << server.out();
  EXPECT_EQ(countOf(server.out(), refused), refusals) << server.out();
}

// The viewer signs in to TigerVNC's server with the password the launcher handed over; a
// wrong one is refused, which shows that the handed-over password is what counts.
TEST_F(RealClients, TigerVncSignsInWithTheHandedOverPassword) {
  const std::string pw = "geheim12";
  const fs::path serverPass = home_ / "server.pass";
  {
    std::ofstream(home_ / "pw.txt") << pw << "\n";
    const std::string cmd =
        "vncpasswd -f < '" + (home_ / "pw.txt").string() + "' > '" + serverPass.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::permissions(serverPass, fs::perms::owner_read | fs::perms::owner_write);
  }
  auto probe = testsupport::listenOnLoopback();
  const uint16_t port = probe.port;
  ::close(probe.fd);
  // Its log goes to standard error, which is written at once (standard output to a pipe
  // is held back in a buffer).
  Started server({"/bin/sh", "-c",
                  "exec /usr/bin/Xvnc -displayfd 1 -rfbport " + std::to_string(port) +
                      " -interface 127.0.0.1 -rfbauth '" + serverPass.string() +
                      "' -SecurityTypes VncAuth -desktop orvanlink-vnc -Log '*:stderr:100' 2>&1"});
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(eventually([&] {
    return server.out().find("Listening for VNC connections") != std::string::npos;
  })) << server.out();
  const std::string target = "127.0.0.1::" + std::to_string(port);

  auto wrong = launch(tracker_, {"VNC", target, "", "salah123", "", ""});
  ASSERT_TRUE(wrong) << wrong.error().text();
  EXPECT_TRUE(eventually([&] { return countOf(server.out(), "Authentication failure") > 0; }))
      << server.out();
  tracker_.kill(wrong->pid);

  auto res = launch(tracker_, {"VNC", target, "", pw, "", ""});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->exePath, "/usr/bin/vncviewer");
  // Only a signed-in client gets as far as its initialisation message.
  EXPECT_TRUE(eventually([&] {
    return server.out().find("reading client initialisation") != std::string::npos;
  })) << server.out();
  // The viewer shows the server's desktop in its window.
  EXPECT_TRUE(eventually(
      [] {
        auto [st, tree] = testsupport::runCapture({"/usr/bin/xwininfo", "-root", "-tree"});
        return st == 0 && tree.find("orvanlink-vnc - TigerVNC") != std::string::npos;
      },
      15s));
  // Read, so removed, while the viewer stays connected.
  const size_t at = res->cliCmd.find(" -passwd ");
  ASSERT_NE(at, std::string::npos) << res->cliCmd;
  const fs::path file = res->cliCmd.substr(at + 9);
  EXPECT_TRUE(eventually([&] { return !fs::exists(file); })) << file;
  EXPECT_EQ(tracker_.count(), 1u);
}

}  // namespace
