#pragma once
// Child programs of the tests and benchmarks: started with stdout on a pipe (the programs
// announce their address on their first line), stopped with SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

// Starts a program with stdout on a pipe (stderr on /dev/null when `quietErr`); returns its pid
// and the pipe's read end, or {-1, -1} when it could not start.
inline std::pair<pid_t, int> spawnWithStdoutPipe(const std::vector<std::string>& args, char** env,
                                                 bool quietErr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (quietErr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, copy[0].c_str(), &fa, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {-1, -1};
  }
  return {pid, out[0]};
}

// Starts a program with stdout on a pipe and stderr on /dev/null; returns its pid (-1 when it
// could not start) and its first stdout line.
inline std::pair<pid_t, std::string> spawnAndReadLine(const std::vector<std::string>& args,
                                                      char** env = environ) {
  auto [pid, fd] = spawnWithStdoutPipe(args, env, true);
  std::string line;
  if (fd < 0) return {-1, line};
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(fd);
  return {pid, line};
}

// Runs a program to its end and returns its wait status (-1 when it could not start) and its
// whole stdout.
inline std::pair<int, std::string> runCapture(const std::vector<std::string>& args) {
  auto [pid, fd] = spawnWithStdoutPipe(args, environ, false);
  std::string text;
  if (fd < 0) return {-1, text};
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::close(fd);
  int status = -1;
  ::waitpid(pid, &status, 0);
  return {status, text};
}

inline void stopChild(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

}  // namespace testsupport
