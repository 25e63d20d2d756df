#pragma once
// Makes this process unable to put any byte into a file while the guard lives (RLIMIT_FSIZE at
// 0, SIGXFSZ ignored so the write fails with EFBIG): a data folder that refuses writes even
// for root, without touching the folder itself.

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

class NoFileBytes {
 public:
  NoFileBytes() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileBytes() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  NoFileBytes(const NoFileBytes&) = delete;
  NoFileBytes& operator=(const NoFileBytes&) = delete;

 private:
  rlimit before_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace testsupport
