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

// Starts a program with stdout on a pipe and stderr on /dev/null; returns its pid (-1 when it
// could not start) and its first stdout line.
inline std::pair<pid_t, std::string> spawnAndReadLine(const std::vector<std::string>& args,
                                                      char** env = environ) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, copy[0].c_str(), &fa, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string line;
  if (rc == 0) {
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  }
  ::close(out[0]);
  return {rc == 0 ? pid : -1, line};
}

inline void stopChild(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

}  // namespace testsupport
