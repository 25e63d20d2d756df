// orvanlink-faults-writer: the App writing its files, for the fault tests. It runs with the
// environment it is given (APPDATA, HOME, XDG_DATA_HOME, ORVANLINK_PROTECT_BACKEND) and uses the
// real App, so what it leaves in the data folder is what the program leaves.
//
//   orvanlink-faults-writer loop <devices>
//       Installs a catalog and saves settings once, waits until the catalog is on disk, prints
//       "ready", then alternates settings saves and catalog installs until it is killed. Secrets:
//       the tokens "tok-SECRET-a" and "tok-SECRET-b", each remote's password
//       "pw-SECRET-<device>-<remote>".
//   orvanlink-faults-writer limited <bytes> <devices>
//       Start-up, then limits the size of any file it writes to <bytes> (RLIMIT_FSIZE) and
//       tries a settings save and a catalog install. Prints what the App reports:
//       "save: ok" or "save: <error>", "server_url: <in memory>", "devices: <in memory>".

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "faults/catalog.hpp"
#include "orvanlink/app/app.hpp"

using namespace orvanlink;

namespace {

int loop(int devices) {
  auto a = std::make_shared<app::App>(nullptr);
  a->startup(nullptr);
  if (!a->store()) {
    std::puts("no store");
    return 2;
  }
  settings::Settings s;
  s.serverUrl = "http://127.0.0.1:1";
  s.apiToken = faults::kTokenA;
  if (auto r = a->saveSettings(s); !r) {
    std::printf("save failed: %s\n", r.error().message.c_str());
    return 2;
  }
  a->applyPayload(faults::makeCatalog(devices, 0));
  if (!a->flushCache()) {
    std::puts("cache not written");
    return 2;
  }
  std::puts("ready");
  std::fflush(stdout);
  for (int round = 1;; ++round) {
    s.apiToken = round % 2 ? faults::kTokenB : faults::kTokenA;
    s.exePaths = std::map<std::string, std::string>{{"AnyDesk", "/opt/x" + std::to_string(round)}};
    (void)a->saveSettings(s);
    a->applyPayload(faults::makeCatalog(devices, round));
  }
}

int limited(long bytes, int devices) {
  auto a = std::make_shared<app::App>(nullptr);
  a->startup(nullptr);
  if (!a->store()) {
    std::puts("no store");
    return 2;
  }
  ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
  rlimit lim{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;

  settings::Settings s;
  s.serverUrl = "http://changed.example:9";
  auto r = a->saveSettings(s);
  std::printf("save: %s\n", r ? "ok" : r.error().message.c_str());
  std::printf("server_url: %s\n", a->getSettings().serverUrl.c_str());
  a->applyPayload(faults::makeCatalog(devices, 7));
  std::printf("devices: %zu\n", a->getDevices().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "loop" && argc == 3) return loop(std::atoi(argv[2]));
  if (mode == "limited" && argc == 4) return limited(std::atol(argv[2]), std::atoi(argv[3]));
  std::fputs("usage: orvanlink-faults-writer loop <devices> | limited <bytes> <devices>\n", stderr);
  return 64;
}
