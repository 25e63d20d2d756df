// orvanlink-bridge-host: a test tool that serves the page and App's bound methods over loopback
// HTTP, so the page runs in an ordinary browser against the real service object.
//
//   orvanlink-bridge-host [--listen 127.0.0.1:PORT] [--root DIR] [--transport FILE]
//                         [--tls-cert FILE --tls-key FILE] [--name HOST]
//
//   --listen     address to listen on; only 127.0.0.1 is accepted; port 0 picks a free port
//                (default 127.0.0.1:0)
//   --root       the page files (default: the page assembled in the build tree)
//   --transport  the bridge transport (default: tools/bridge-host/transport.js of the source
//                tree), served together with the bridge script
//   --tls-cert, --tls-key
//                serve HTTPS with this certificate and key (PEM), so the page runs at a
//                secure origin as it does in the Windows web view
//   --name       the host name the page is opened under (the browser must map it to
//                127.0.0.1); the Host and Origin checks then accept that name alone. The
//                host still listens on 127.0.0.1 only.
//
// Environment: ORVANLINK_BRIDGE_TOKEN (required, not empty) is the token every call and event
// stream must carry. With APPDATA set, the data folder follows the program's rule (APPDATA
// joined with "OrvanLink"); without it, the host works in a private temporary data folder
// (0700, under TMPDIR), removed when it ends, never in the user's own.
//
// Prints one line, "listening on http://127.0.0.1:PORT (page: /?k=KEY)", once it accepts (with
// TLS and a name: "listening on https://NAME:PORT ..."): the page with its bridge opens at that
// one-time address (see host.hpp). App starts up on a background thread at once, as the window
// shell would start it. CloseWindow, SIGTERM, SIGINT and SIGHUP end the host with exit status 0.

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "events.hpp"
#include "host.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/protect/harden.hpp"

#ifndef ORVANLINK_PAGE_DIR
#define ORVANLINK_PAGE_DIR "page"
#endif
#ifndef ORVANLINK_BRIDGE_TRANSPORT
#define ORVANLINK_BRIDGE_TRANSPORT "tools/bridge-host/transport.js"
#endif

namespace {

using namespace orvanlink;

int usage(const char* argv0) {
  std::fprintf(stderr,
               "pemakaian: %s [--listen 127.0.0.1:PORT] [--root DIR] [--transport FILE] "
               "[--tls-cert FILE --tls-key FILE] [--name HOST]\n",
               argv0);
  return 2;
}

// A plain DNS name: labels of lower-case letters, digits and '-', separated by dots. The name
// goes into the Host and Origin checks and the printed address as it is.
bool plainHostName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
  char prev = '.';
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok || (c == '.' && prev == '.')) return false;
    prev = c;
  }
  return true;
}

// Without APPDATA, a fresh private folder stands in for it; "" when APPDATA is set.
std::string useTemporaryAppData() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && *appdata != '\0') return "";
  std::error_code ec;
  std::string tmpl =
      (std::filesystem::temp_directory_path(ec) / "orvanlink-bridge-XXXXXX").string();
  if (ec) tmpl = "/tmp/orvanlink-bridge-XXXXXX";
  // mkdtemp makes the folder 0700.
  if (::mkdtemp(tmpl.data()) == nullptr) return "";
  ::setenv("APPDATA", tmpl.c_str(), 1);
  return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
  // It holds the same secrets as the program: the same start-up hardening.
  if (auto hardened = protect::hardenProcess(); !hardened) {
    std::fprintf(stderr, "%s\n", hardened.error().message.c_str());
  }
  std::string listen = "127.0.0.1:0";
  bridgehost::HostOptions opts;
  opts.root = ORVANLINK_PAGE_DIR;
  opts.transportPath = ORVANLINK_BRIDGE_TRANSPORT;
  std::string tlsCert, tlsKey;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    if (a == "--listen") {
      listen = argv[++i];
    } else if (a == "--root") {
      opts.root = argv[++i];
    } else if (a == "--transport") {
      opts.transportPath = argv[++i];
    } else if (a == "--tls-cert") {
      tlsCert = argv[++i];
    } else if (a == "--tls-key") {
      tlsKey = argv[++i];
    } else if (a == "--name") {
      opts.name = argv[++i];
      if (!plainHostName(opts.name)) return usage(argv[0]);
    } else {
      return usage(argv[0]);
    }
  }

  if (tlsCert.empty() != tlsKey.empty()) return usage(argv[0]);
  if (!tlsCert.empty()) opts.scheme = "https";

  const char* token = std::getenv("ORVANLINK_BRIDGE_TOKEN");
  if (token == nullptr || *token == '\0') {
    std::fprintf(stderr, "ORVANLINK_BRIDGE_TOKEN belum diatur\n");
    return 2;
  }
  opts.token = token;

  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || listen.substr(0, colon) != "127.0.0.1") {
    std::fprintf(stderr, "hanya 127.0.0.1 yang diizinkan: %s\n", listen.c_str());
    return 2;
  }
  char* end = nullptr;
  const long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (end == listen.c_str() + colon + 1 || *end != '\0' || port < 0 || port > 65535) {
    return usage(argv[0]);
  }

  // A signal to stop is taken by a thread of its own (below), so the host can clean up; every
  // thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::string tempAppData = useTemporaryAppData();
  const char* appdata = std::getenv("APPDATA");
  if (appdata == nullptr || *appdata == '\0') {
    std::fprintf(stderr, "tidak dapat membuat folder data sementara\n");
    return 1;
  }
  auto removeTemp = [tempAppData] {
    std::error_code ec;
    if (!tempAppData.empty()) std::filesystem::remove_all(tempAppData, ec);
  };

  auto hub = std::make_shared<bridgehost::EventHub>();
  auto ctx = std::make_shared<bridgehost::HostWindow>(hub);
  auto app = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
  shell::WindowOptions page;  // the page hooks as the window has them
  app::bindPage(app, page);
  opts.photo = std::move(page.photo);
  opts.beforePage = std::move(page.beforePage);
  bridgehost::Host host(opts, app::bindMethods(app), hub, ctx);

  std::unique_ptr<httplib::Server> server;
  if (tlsCert.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    server = std::make_unique<httplib::SSLServer>(tlsCert.c_str(), tlsKey.c_str());
  }
  httplib::Server& svr = *server;
  if (!svr.is_valid()) {
    std::fprintf(stderr, "sertifikat atau kunci TLS tidak dapat dimuat\n");
    removeTemp();
    return 1;
  }
  // Event streams hold a worker each; leave plenty for calls besides.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Answers go out at once: without this, split writes on a kept-alive connection wait for
  // the browser's delayed ACK (about 40 ms per call).
  svr.set_tcp_nodelay(true);
  host.install(svr);

  int bound = static_cast<int>(port);
  if (port == 0) {
    bound = svr.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
      std::fprintf(stderr, "tidak dapat membuka port pada 127.0.0.1\n");
      removeTemp();
      return 1;
    }
  } else if (!svr.bind_to_port("127.0.0.1", bound)) {
    std::fprintf(stderr, "tidak dapat membuka 127.0.0.1:%d\n", bound);
    removeTemp();
    return 1;
  }
  host.setPort(bound);
  const std::string pagePath = host.pagePath();

  std::thread([ctx, stopSignals, removeTemp] {
    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    ctx->quit();
    // The orderly way out below normally ends the process well before this; should it stall
    // (a signal before the listener ran, which it then never notices stopping), end anyway.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    removeTemp();
    std::_Exit(0);
  }).detach();

  std::thread listener([&svr] { svr.listen_after_bind(); });
  std::printf("listening on %s (page: %s)\n", host.baseUrl().c_str(), pagePath.c_str());
  std::fflush(stdout);

  // As the window shell does: start-up on a background thread once the "window" exists.
  std::thread([app, ctx] { app->startup(ctx); }).detach();

  ctx->waitForQuit();
  // Let the CloseWindow answer go out before the listener stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hub->shutdown();
  svr.stop();
  listener.join();
  app->shutdown(ctx);
  removeTemp();
  std::fflush(stdout);
  // Background work (the deferred maximise, a start-up still loading) may still hold the App;
  // the process ends without waiting for it, as the program does when its window closes.
  std::_Exit(0);
}
