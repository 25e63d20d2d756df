// orvanlink-bridge-host: a test tool that serves the page and App's bound methods over loopback
// HTTP, so the page runs in an ordinary browser against the real service object.
//
//   orvanlink-bridge-host [--listen 127.0.0.1:PORT] [--root DIR] [--transport FILE]
//
//   --listen     address to listen on; only 127.0.0.1 is accepted; port 0 picks a free port
//                (default 127.0.0.1:0)
//   --root       the page files (default: the page assembled in the build tree)
//   --transport  the bridge transport (default: tools/bridge-host/transport.js of the source
//                tree), served together with the bridge script
//
// Environment: ORVANLINK_BRIDGE_TOKEN (required, not empty) is the token every call and event
// stream must carry; the data folder comes from APPDATA / HOME like the program's own.
//
// Prints one line, "listening on http://127.0.0.1:PORT", once it accepts. App starts up on a
// background thread at once, as the window shell would start it. CloseWindow ends the host with
// exit status 0.

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "events.hpp"
#include "host.hpp"
#include "orvanlink/app/app.hpp"

#ifndef ORVANLINK_PAGE_DIR
#define ORVANLINK_PAGE_DIR "page"
#endif
#ifndef ORVANLINK_BRIDGE_TRANSPORT
#define ORVANLINK_BRIDGE_TRANSPORT "tools/bridge-host/transport.js"
#endif

namespace {

using namespace orvanlink;

int usage(const char* argv0) {
  std::fprintf(stderr, "pemakaian: %s [--listen 127.0.0.1:PORT] [--root DIR] [--transport FILE]\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  bridgehost::HostOptions opts;
  opts.root = ORVANLINK_PAGE_DIR;
  opts.transportPath = ORVANLINK_BRIDGE_TRANSPORT;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    if (a == "--listen") {
      listen = argv[++i];
    } else if (a == "--root") {
      opts.root = argv[++i];
    } else if (a == "--transport") {
      opts.transportPath = argv[++i];
    } else {
      return usage(argv[0]);
    }
  }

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

  auto hub = std::make_shared<bridgehost::EventHub>();
  auto ctx = std::make_shared<bridgehost::HostWindow>(hub);
  auto app = std::make_shared<app::App>(std::make_shared<launcher::ProcessTracker>());
  opts.serverUrl = [app] { return app->pageServerUrl(); };
  bridgehost::Host host(opts, app::bindMethods(app), hub, ctx);

  httplib::Server svr;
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
      return 1;
    }
  } else if (!svr.bind_to_port("127.0.0.1", bound)) {
    std::fprintf(stderr, "tidak dapat membuka 127.0.0.1:%d\n", bound);
    return 1;
  }
  host.setPort(bound);

  std::thread server([&svr] { svr.listen_after_bind(); });
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);

  // As the window shell does: start-up on a background thread once the "window" exists.
  std::thread([app, ctx] { app->startup(ctx); }).detach();

  ctx->waitForQuit();
  // Let the CloseWindow answer go out before the listener stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hub->shutdown();
  svr.stop();
  server.join();
  app->shutdown(ctx);
  std::fflush(stdout);
  // Background work (the deferred maximise, a start-up still loading) may still hold the App;
  // the process ends without waiting for it, as the program does when its window closes.
  std::_Exit(0);
}
