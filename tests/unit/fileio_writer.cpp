// orvanlink-test-fileio-writer <file> <tag> <count> <report>: replaces <file> <count> times with
// whole records of its own (see fileio_record.hpp), then writes how many replaces failed (and
// the first error) to <report> and exits non-zero when any did.
// orvanlink-test-fileio-writer --hold-lock <lock file> <ready file>: takes the lock, then
// writes <ready file> and waits to be killed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fileio_record.hpp"
#include "orvanlink/fileio/file_lock.hpp"
#include "orvanlink/fileio/fileio.hpp"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hold-lock") {
    auto lock = orvanlink::fileio::lockFile(argv[2], std::chrono::seconds(10));
    if (!lock) return 1;
    std::ofstream(argv[3]) << "held";
    std::this_thread::sleep_for(std::chrono::minutes(5));  // the test kills it long before
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <file> <tag> <count> <report>\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const std::string tag = argv[2];
  const unsigned count = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  unsigned failed = 0;
  std::string firstError;
  for (unsigned seq = 0; seq < count; ++seq) {
    auto r = orvanlink::fileio::replaceFile(file, fileiotest::makeRecord(tag, seq));
    if (!r) {
      if (failed++ == 0) firstError = r.error().message;
    }
  }
  std::ofstream(argv[4]) << "failed " << failed << " of " << count
                         << (failed != 0 ? ": " + firstError : std::string());
  return failed == 0 ? 0 : 1;
}
