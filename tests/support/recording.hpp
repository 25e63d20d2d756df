#pragma once
// Reading what the recorder helper wrote about one start of a stand-in tool; shared by the
// Linux launcher suite and the Windows process suite.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/jsonio/jsonio.hpp"

namespace recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Recorded {
  std::string name;
  std::vector<std::string> args;
  std::string stdinHex;
  int64_t pid = 0, startNs = 0, exitNs = 0;
  bool newSession = false;
  std::map<std::string, std::string> fds;  // POSIX only: open descriptors of the tool
  // The file the tool was told to read (ORVANLINK_RECORD_READ_AFTER): bytes in hex, its mode
  // and its folder's mode in octal; empty when none was read.
  std::string readHex, readMode, readDirMode;
};

inline std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out;
}

inline orvanlink::Result<Recorded> readRecord(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = orvanlink::jsonio::parse(ss.str());
  if (!doc) return std::unexpected(doc.error());
  namespace j = orvanlink::jsonio;
  Recorded r;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> fds;
  for (auto step :
       {j::readString(*doc, "name", r.name), j::readStringList(*doc, "args", args),
        j::readString(*doc, "stdin_hex", r.stdinHex), j::readInt64(*doc, "pid", r.pid),
        j::readInt64(*doc, "start_ns", r.startNs), j::readInt64(*doc, "exit_ns", r.exitNs),
        j::readBool(*doc, "new_session", r.newSession), j::readStringMap(*doc, "fds", fds),
        j::readString(*doc, "read_hex", r.readHex), j::readString(*doc, "read_mode", r.readMode),
        j::readString(*doc, "read_dir_mode", r.readDirMode)}) {
    if (!step) return std::unexpected(step.error());
  }
  r.args = args.value_or(std::vector<std::string>{});
  r.fds = fds.value_or(std::map<std::string, std::string>{});
  return r;
}

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return p();
}

// Puts the test's folders into a launch-table text ({bin}, {sys}, {sep}).
inline std::string fill(std::string s, const fs::path& bin, const fs::path& sys,
                        const std::string& sep) {
  auto rep = [&](const std::string& from, const std::string& to) {
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) {
      s.replace(i, from.size(), to);
    }
  };
  rep("{bin}", bin.string());
  rep("{sys}", sys.string());
  rep("{sep}", sep);
  return s;
}

// The record of one start (written when the tool starts and again when it exits).
inline orvanlink::Result<Recorded> waitRecord(const fs::path& recDir, const std::string& name,
                                              int64_t pid, bool exited = false,
                                              std::chrono::milliseconds limit = 10s) {
  const fs::path file = recDir / (name + "-" + std::to_string(pid) + ".json");
  orvanlink::Result<Recorded> r = orvanlink::fail("tidak ada rekaman " + file.string());
  eventually(
      [&] {
        if (!fs::exists(file)) return false;
        r = readRecord(file);
        return r && (!exited || r->exitNs != 0);
      },
      limit);
  return r;
}

inline std::vector<Recorded> recordsOf(const fs::path& recDir, const std::string& name) {
  std::vector<Recorded> out;
  for (const auto& e : fs::directory_iterator(recDir)) {
    const std::string f = e.path().filename().string();
    if (f.rfind(name + "-", 0) == 0 && e.path().extension() == ".json") {
      if (auto r = readRecord(e.path())) out.push_back(*r);
    }
  }
  return out;
}

}  // namespace recording
