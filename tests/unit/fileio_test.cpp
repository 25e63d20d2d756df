// Whole-file replacing with several processes at once: two copies of a small writer program
// (fileio_writer.cpp) replace the same file over and over while this test reads it.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileio_record.hpp"
#include "orvanlink/fileio/file_lock.hpp"
#include "orvanlink/fileio/fileio.hpp"

using namespace orvanlink;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kWrites = 300;
#ifdef _WIN32
const char* const kExeSuffix = ".exe";
#else
const char* const kExeSuffix = "";
#endif

// One child program; stopped and reaped on every way out of the test.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
#ifdef _WIN32
    std::wstring cmd;
    for (const auto& a : args) {
      if (!cmd.empty()) cmd += L' ';
      cmd += L'"' + fs::path(a).wstring() + L'"';
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                         &pi)) {
      ::CloseHandle(pi.hThread);
      proc_ = pi.hProcess;
    }
#else
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, copy[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
#endif
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
#ifdef _WIN32
    if (proc_ != nullptr) {
      if (running()) ::TerminateProcess(proc_, 9);
      ::WaitForSingleObject(proc_, INFINITE);
      ::CloseHandle(proc_);
    }
#else
    if (pid_ > 0 && running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
#endif
  }

  bool started() const {
#ifdef _WIN32
    return proc_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  bool running() {
    if (exit_ >= 0 || !started()) return false;
#ifdef _WIN32
    if (::WaitForSingleObject(proc_, 0) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    ::GetExitCodeProcess(proc_, &code);
    exit_ = static_cast<int>(code);
#else
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
#endif
    return false;
  }

  // The exit code once it has ended (-1: never started).
  int exitCode() const {
    return exit_;
  }

 private:
#ifdef _WIN32
  HANDLE proc_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  int exit_ = -1;
};

// Descriptors (handles on Windows) this process holds.
size_t openDescriptors() {
#ifdef _WIN32
  DWORD n = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &n);
  return n;
#else
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
#endif
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileioReplace : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    const unsigned long pid = ::GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    dir_ = fs::temp_directory_path() / ("orvanlink-fileio-" + std::to_string(pid));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Two processes each replace one file kWrites times with records of their own while this test
// reads it as fast as it can: every read finds one whole record, no replace fails, the last
// record of one writer remains, and no temporary file is left behind.
TEST_F(FileioReplace, TwoProcessesWritingAtOnceNeverShowABrokenFile) {
  const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string writer =
      (fs::path(binDir) / (std::string("orvanlink-test-fileio-writer") + kExeSuffix)).string();
  const fs::path file = dir_ / "shared.json";
  ASSERT_TRUE(fileio::replaceFile(file.string(), fileiotest::makeRecord("seed", 0)));

  const std::string n = std::to_string(kWrites);
  int reads = 0, missing = 0, empty = 0, broken = 0, errors = 0;
  std::string firstProblem;
  int exitA = -1, exitB = -1;
  {
    Child a({writer, file.string(), "a", n, (dir_ / "a.out").string()});
    Child b({writer, file.string(), "b", n, (dir_ / "b.out").string()});
    ASSERT_TRUE(a.started() && b.started());
    for (;;) {
      const bool runA = a.running();
      const bool runB = b.running();
      if (!runA && !runB) break;
      auto r = fileio::readFile(file.string(), 1u << 20);
      ++reads;
      std::string problem;
      if (!r) {
        ++errors;
        problem = "read error: " + r.error().message;
      } else if (!*r) {
        ++missing;
        problem = "file missing";
      } else if ((*r)->empty()) {
        ++empty;
        problem = "file empty";
      } else if (!fileiotest::wholeRecord(**r)) {
        ++broken;
        problem = "partial or mixed record of " + std::to_string((*r)->size()) + " bytes";
      }
      if (!problem.empty() && firstProblem.empty()) firstProblem = problem;
    }
    exitA = a.exitCode();
    exitB = b.exitCode();
  }
  std::printf("fileio: %d reads: %d missing, %d empty, %d broken, %d errors; a: %s; b: %s\n", reads,
              missing, empty, broken, errors, readText(dir_ / "a.out").c_str(),
              readText(dir_ / "b.out").c_str());
  EXPECT_EQ(missing + empty + broken + errors, 0) << "first: " << firstProblem;
  EXPECT_EQ(exitA, 0) << readText(dir_ / "a.out");
  EXPECT_EQ(exitB, 0) << readText(dir_ / "b.out");

  auto last = fileio::readFile(file.string(), 1u << 20);
  ASSERT_TRUE(last && *last);
  EXPECT_TRUE(**last == fileiotest::makeRecord("a", kWrites - 1) ||
              **last == fileiotest::makeRecord("b", kWrites - 1))
      << "the file holds neither writer's last record";
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }
}

}  // namespace

// Content made piece by piece lands whole; a producer that gives up leaves the previous file
// and no temporary file behind.
TEST_F(FileioReplace, PiecewiseContentLandsWholeAndAGivenUpWriteChangesNothing) {
  const std::string file = (dir_ / "cache.json").string();
  std::string want;
  ASSERT_TRUE(fileio::replaceFileWith(file, [&](const fileio::Put& put) {
    for (int i = 0; i < 1000; ++i) {
      const std::string piece(static_cast<size_t>(i), static_cast<char>('a' + i % 26));
      want += piece;
      if (!put(piece)) return false;
    }
    return true;
  }));
  EXPECT_EQ(readText(file), want);

  auto given = fileio::replaceFileWith(file, [](const fileio::Put& put) {
    (void)put("half of a new file");
    return false;
  });
  EXPECT_FALSE(given);
  EXPECT_EQ(readText(file), want);
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename(), "cache.json") << "left behind: " << e.path();
  }

  // A producer that throws (out of memory while a large catalog is written): the exception
  // passes on, and the temporary file is closed and removed all the same. (On Windows it
  // could not be removed while open: it was opened without sharing.)
  const size_t open = openDescriptors();
  EXPECT_THROW((void)fileio::replaceFileWith(file,
                                             [](const fileio::Put& put) -> bool {
                                               (void)put("half of a new file");
                                               throw std::bad_alloc();
                                             }),
               std::bad_alloc);
  EXPECT_EQ(readText(file), want);
  EXPECT_EQ(openDescriptors(), open) << "the temporary file's descriptor leaked";
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename(), "cache.json") << "left behind: " << e.path();
  }
}

namespace {

// Sets the time `p` was last written to `age` ago; a link's own time, not its target's.
void writtenAgo(const fs::path& p, std::chrono::minutes age) {
#ifdef _WIN32
  const HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{};
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 60 * 10'000'000;
  const FILETIME then{t.LowPart, t.HighPart};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &then)) << p;
  ::CloseHandle(h);
#else
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = ::time(nullptr) - age.count() * 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
#endif
}

}  // namespace

// Left-over temporary files: only those of replaceFile's own naming, directly in the folder,
// regular files, last written more than the limit ago, are removed.
TEST_F(FileioReplace, OnlyStaleTemporaryFilesOfOurOwnNamingAreRemoved) {
  using namespace std::chrono_literals;
#ifdef _WIN32
  const std::string unique = "1a2b-3f", other = "Ab12Cd";  // this platform's and the other's
#else
  const std::string unique = "Ab12Cd", other = "1a2b-3f";
#endif
  const fs::path stale1 = dir_ / ("cache.json." + unique + ".tmp");
  const fs::path stale2 = dir_ / ("userlists-6a.json." + unique + ".tmp");
  const std::vector<fs::path> kept = {
      dir_ / ("settings.json." + unique + ".tmp"),  // written 50 minutes ago: a write may go on
      dir_ / ("cache.json." + other + ".tmp"),
      dir_ / "cache.json.Ab12C.tmp",
      dir_ / ("." + unique + ".tmp"),
      dir_ / "notes.tmp",
      dir_ / ("cache.json." + unique + ".tmp.bak"),
      dir_ / "cache.json",
      dir_ / "sub" / ("cache.json." + unique + ".tmp"),
  };
  fs::create_directories(dir_ / "sub");
  fs::create_directories(dir_ / ("folder.json." + unique + ".tmp"));
  for (const auto& p : kept) std::ofstream(p) << "x";
  for (const auto& p : {stale1, stale2}) std::ofstream(p) << "x";
  for (const auto& p : kept) writtenAgo(p, 120min);
  writtenAgo(kept[0], 50min);
  writtenAgo(stale1, 61min);
  writtenAgo(stale2, 24 * 60min);
  writtenAgo(dir_ / ("folder.json." + unique + ".tmp"), 120min);
#ifndef _WIN32
  // A link of our naming, old itself, to an old file elsewhere: neither goes.
  const fs::path target = dir_ / "sub" / "target";
  std::ofstream(target) << "x";
  writtenAgo(target, 120min);
  const fs::path link = dir_ / ("link.json." + unique + ".tmp");
  fs::create_symlink(target, link);
  writtenAgo(link, 120min);
#endif

  EXPECT_EQ(fileio::removeStaleTemporaries(dir_.string(), 1h), 2u);
  EXPECT_FALSE(fs::exists(stale1));
  EXPECT_FALSE(fs::exists(stale2));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(dir_ / ("folder.json." + unique + ".tmp")));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
#endif
  EXPECT_EQ(fileio::removeStaleTemporaries((dir_ / "absent").string(), 1h), 0u);
}

namespace {

// readFile on another thread, given up on after a while: a read that hangs fails the test
// instead of holding the suite (the stuck thread is left behind; the process ends anyway).
Result<std::optional<std::string>> readWithin(const std::string& path, size_t limit) {
  auto done = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto answer = done->get_future();
  std::thread([done, path, limit] { done->set_value(fileio::readFile(path, limit)); }).detach();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " did not end";
    return fail("hang");
  }
  return answer.get();
}

}  // namespace

// Only regular files up to the caller's limit are read; anything else at the path is refused
// at once, without waiting and without reading a byte of it.
TEST_F(FileioReplace, ReadsOnlyRegularFilesUpToTheLimit) {
  constexpr size_t kLimit = 1000;
  const fs::path exact = dir_ / "exact", big = dir_ / "big", huge = dir_ / "huge";
  { std::ofstream(exact, std::ios::binary) << std::string(kLimit, 'x'); }
  { std::ofstream(big, std::ios::binary) << std::string(kLimit + 1, 'x'); }
  { std::ofstream(huge, std::ios::binary) << "x"; }
  fs::resize_file(huge, uint64_t{8} << 30);  // sparse: no disk, but 8 GiB to read
  fs::create_directory(dir_ / "folder");

  auto whole = readWithin(exact.string(), kLimit);
  ASSERT_TRUE(whole && *whole) << (whole ? "missing" : whole.error().message);
  EXPECT_EQ((*whole)->size(), kLimit);
  auto none = readWithin((dir_ / "absent").string(), kLimit);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  std::vector<std::pair<std::string, fs::path>> refused = {
      {"one byte too many", big}, {"sparse 8 GiB", huge}, {"a folder", dir_ / "folder"}};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(exact, dir_ / "link");
  fs::create_symlink(dir_ / "fifo", dir_ / "fifo-link");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (dir_ / "sock").string();
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  refused.insert(refused.end(), {{"a FIFO without a writer", dir_ / "fifo"},
                                 {"a link to /dev/zero", dir_ / "zero"},
                                 {"a link to a regular file", dir_ / "link"},
                                 {"a link to a FIFO", dir_ / "fifo-link"},
                                 {"a socket", dir_ / "sock"}});
#endif
  for (const auto& [what, path] : refused) {
    auto r = readWithin(path.string(), kLimit);
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(fileio::isRefused(r.error())) << what << ": " << r.error().message;
    EXPECT_EQ(r.error().message.rfind("berkas " + path.string() + " ", 0), 0u)
        << what << ": " << r.error().message;
  }
#ifndef _WIN32
  ::close(sock);
#endif
}

// The lock between processes: a second holder waits or gives up with a clear text, and a holder
// that is killed never keeps the next one out.
TEST_F(FileioReplace, AFileLockExcludesOthersUntilReleasedOrItsProcessEnds) {
  using namespace std::chrono_literals;
  const std::string lockPath = (dir_ / "lists.json.lock").string();
  {
    auto first = fileio::lockFile(lockPath, 0ms);
    ASSERT_TRUE(first) << first.error().message;
    auto refused = fileio::lockFile(lockPath, 50ms);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("sedang dipakai salinan program yang lain"),
              std::string::npos)
        << refused.error().message;
    auto waiter = std::async(std::launch::async, [&] { return fileio::lockFile(lockPath, 10s); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "it waits while held";
    *first = fileio::FileLock();  // released
    auto second = waiter.get();
    EXPECT_TRUE(second) << second.error().message;
  }

  const char* binDir = std::getenv("ORVANLINK_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string writer =
      (fs::path(binDir) / (std::string("orvanlink-test-fileio-writer") + kExeSuffix)).string();
  const fs::path ready = dir_ / "ready";
  {
    Child holder({writer, "--hold-lock", lockPath, ready.string()});
    ASSERT_TRUE(holder.started());
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(ready)) << "the other process never took the lock";
    EXPECT_FALSE(fileio::lockFile(lockPath, 50ms)) << "held by another process";
  }  // killed here
  auto after = fileio::lockFile(lockPath, 5s);
  EXPECT_TRUE(after) << "a killed holder still keeps the lock: " << after.error().message;

#ifndef _WIN32
  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "";
  fs::create_symlink(elsewhere, dir_ / "link.lock");
  EXPECT_FALSE(fileio::lockFile((dir_ / "link.lock").string(), 0ms)) << "never through a link";
#endif
}
