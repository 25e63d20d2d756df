// orvanlink-test-recorder: a stand-in for a remote-access tool in tests. Copy or link it under
// the tool's name (ssh, vncviewer, cmdkey.exe, mstsc.exe, AnyDesk.exe, ...) and start it.
//
// It reads its standard input to the end, writes what it was started with to a JSON file,
// then sleeps and exits as told. Environment:
//   ORVANLINK_RECORD_DIR       folder for the record; unset or empty: nothing is written.
//                              One file per run: <basename of argv[0]>-<pid>.json, written
//                              whole through a temporary file and a rename, so a reader never
//                              sees half a record. It is written once when the program starts
//                              (exit_ns 0) and again just before it exits (exit_ns set).
//   ORVANLINK_RECORD_SLEEP_MS  milliseconds to sleep before exiting (default 0): either one
//                              number for every name, or a comma-separated list of
//                              "<name>=<ms>" entries and at most one bare "<ms>" default,
//                              where <name> is the basename of argv[0] ("cmdkey.exe=200,60000").
//   ORVANLINK_RECORD_EXIT_CODE exit code (default 0).
//   ORVANLINK_RECORD_ENV       comma-separated names of environment variables to record.
//   ORVANLINK_RECORD_NO_STDIN  when "1", standard input is not read.
//   ORVANLINK_RECORD_READ_AFTER  an argument (such as "-passwd"): the file named by the
//                              argument after it is read and recorded, as a viewer that
//                              takes a password file would (POSIX).
//
// Record members:
//   "name"      basename of argv[0]          "argv0"     argv[0] as given
//   "args"      [argv[1], ...]               "pid"       process identifier
//   "stdin"     standard input as text       "stdin_hex" the same bytes in lower-case hex
//   "env"       {name: value} of the requested variables that are set
//   "start_ns", "exit_ns"  steady-clock (CLOCK_MONOTONIC) nanoseconds at start / before exit
//   "new_session"  true when the process leads its own session (POSIX)
//   "fds"       {"<fd>": "<target>"} of the open descriptors (POSIX, from /proc/self/fd)
//   "read_hex", "read_mode", "read_dir_mode"  the file read for ORVANLINK_RECORD_READ_AFTER:
//               its bytes in hex and the permission bits of it and of its folder, in octal
//               ("read_mode" is "missing" when it could not be opened)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#include <process.h>
#endif

#include "orvanlink/jsonio/jsonio.hpp"

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string envOr(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : def;
}

std::string baseName(const std::string& p) {
  size_t i = p.find_last_of("/\\");
  return i == std::string::npos ? p : p.substr(i + 1);
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::map<std::string, std::string> openFds() {
  std::map<std::string, std::string> out;
#ifndef _WIN32
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return out;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == own) continue;
    char buf[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    out[e->d_name] = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
  }
  closedir(d);
#endif
  return out;
}

long sleepFor(const std::string& name, const std::string& setting) {
  long def = 0;
  std::stringstream entries(setting);
  for (std::string e; std::getline(entries, e, ',');) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) {
      def = std::atol(e.c_str());
    } else if (e.substr(0, eq) == name) {
      return std::atol(e.c_str() + eq + 1);
    }
  }
  return def;
}

struct Record {
  std::string argv0;
  std::vector<std::string> args;
  std::string in;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> fds;
  int64_t startNs = 0;
  int64_t exitNs = 0;
  bool newSession = false;
  long pid = 0;
  std::string readHex, readMode, readDirMode;
};

void write(const std::string& dir, const Record& r) {
  orvanlink::jsonio::Writer w(true);
  w.beginObject();
  w.field("name", baseName(r.argv0));
  w.field("argv0", r.argv0);
  w.key("args");
  w.stringList(r.args);
  w.field("pid", static_cast<int64_t>(r.pid));
  w.field("stdin", r.in);
  w.field("stdin_hex", hex(r.in));
  w.key("env");
  w.stringMap(r.env);
  w.field("start_ns", r.startNs);
  w.field("exit_ns", r.exitNs);
  w.field("new_session", r.newSession);
  w.key("fds");
  w.stringMap(r.fds);
  w.field("read_hex", r.readHex);
  w.field("read_mode", r.readMode);
  w.field("read_dir_mode", r.readDirMode);
  w.endObject();
  const std::string file = dir + "/" + baseName(r.argv0) + "-" + std::to_string(r.pid) + ".json";
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << w.view();
  }
  // Replaces the start record on every platform (std::rename does not on Windows). On Windows
  // a reader that has the old record open holds the replace off for a moment: try again.
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Record r;
  r.startNs = nowNs();
#ifndef _WIN32
  r.pid = static_cast<long>(getpid());
  r.newSession = getsid(0) == getpid();
#else
  r.pid = static_cast<long>(_getpid());
#endif
  r.fds = openFds();
  r.argv0 = argc > 0 ? argv[0] : "";
  for (int i = 1; i < argc; ++i) r.args.emplace_back(argv[i]);

  std::stringstream names(envOr("ORVANLINK_RECORD_ENV", ""));
  for (std::string n; std::getline(names, n, ',');) {
    if (const char* v = std::getenv(n.c_str()); v != nullptr) r.env[n] = v;
  }
  const std::string dir = envOr("ORVANLINK_RECORD_DIR", "");
  const long sleepMs = sleepFor(baseName(r.argv0), envOr("ORVANLINK_RECORD_SLEEP_MS", "0"));
  const int code = std::atoi(envOr("ORVANLINK_RECORD_EXIT_CODE", "0").c_str());

  if (envOr("ORVANLINK_RECORD_NO_STDIN", "0") != "1") {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) r.in.append(buf, n);
  }
#ifndef _WIN32
  if (const std::string flag = envOr("ORVANLINK_RECORD_READ_AFTER", ""); !flag.empty()) {
    for (size_t i = 0; i + 1 < r.args.size(); ++i) {
      if (r.args[i] != flag) continue;
      const std::string& file = r.args[i + 1];
      auto octal = [](mode_t m) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(m & 07777));
        return std::string(buf);
      };
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0) r.readMode = octal(st.st_mode);
      const std::string folder = file.substr(0, file.find_last_of('/'));
      if (::stat(folder.c_str(), &st) == 0) r.readDirMode = octal(st.st_mode);
      std::ifstream in(file, std::ios::binary);
      if (!in) r.readMode = "missing";
      std::stringstream bytes;
      bytes << in.rdbuf();
      r.readHex = hex(bytes.str());
    }
  }
#endif
  if (!dir.empty()) write(dir, r);
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  r.exitNs = nowNs();
  if (!dir.empty()) write(dir, r);
  return code;
}
