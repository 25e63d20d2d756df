#pragma once
// The bridge host's HTTP side: the page files (index.html with the bridge shim first in its
// <head>), the shim itself (this host's transport and the bridge script), App's bound methods
// under POST /call/<Method> (on the same call pool as the window shells; window operations
// at once) and page events under GET /events, all on 127.0.0.1 and all behind
// the bridge token.
//
// The token travels in the X-Bridge-Token header; only /events also takes it as ?token= (an
// EventSource cannot send headers). The shim carries the token, so it goes only to the page
// that was opened through the one-time page address (pagePath): that visit sets an HttpOnly,
// SameSite=Strict cookie which the shim's request must bring. Another local process can reach
// the port, but it does not know that address: only whoever started the host reads it.

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "events.hpp"
#include "orvanlink/shell/call_pool.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::bridgehost {

struct HostOptions {
  std::string root;           // the page files (the build tree's client/frontend/page)
  std::string transportPath;  // transport.js with the token placeholder
  std::string token;          // what every call and event stream must carry
  int port = 0;               // the bound port, for the Origin and Host checks
  // How the page reaches the host: its scheme ("https" when the host serves TLS) and the one
  // host name it uses. Without a name, 127.0.0.1 and localhost are both the host's.
  std::string scheme = "http";
  std::string name;
  // The page's photos and the wait before a page file, as the window shells have them.
  shell::PhotoSource photo;
  std::function<void()> beforePage;
};

// The shim: the transport with the token in place of its placeholder, escaped for a JS string,
// followed by the bridge script with the names of the bound methods, so the page sees exactly
// the methods the host serves.
std::string renderShim(std::string_view transportSource, std::string_view token,
                       const shell::MethodTable& methods);

// index.html with the shim's script element as the first element of <head>.
std::string injectShim(std::string_view html);

// Registers every route and check on `svr`. `opts.port` may be set later through `setPort`
// (the port is known only after binding).
class Host {
 public:
  Host(HostOptions opts, shell::MethodTable methods, std::shared_ptr<EventHub> hub,
       std::shared_ptr<HostWindow> ctx);
  void install(httplib::Server& svr);
  void setPort(int port) { opts_.port = port; }
  // "/?k=<one-time key>": the address that opens the page with its bridge. Valid once; read
  // it before the server runs.
  std::string pagePath() const;
  // The address the page is served at: scheme, host name (127.0.0.1 without one) and port.
  std::string baseUrl() const;

 private:
  bool allowedOrigin(const httplib::Request& req) const;
  bool allowedHost(const httplib::Request& req) const;
  // `queryToo`: the token may also come as ?token= (the event stream only).
  bool hasToken(const httplib::Request& req, bool queryToo = false) const;
  // A page visit with the one-time key: the key is spent and the page's cookie set.
  void admitPage(const httplib::Request& req, httplib::Response& res);
  bool isAdmittedPage(const httplib::Request& req);
  std::string cookieName() const;
  void serveFile(const httplib::Request& req, httplib::Response& res) const;

  HostOptions opts_;
  shell::MethodTable methods_;
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<HostWindow> ctx_;
  // Calls run here, as in the window shells; the request's thread waits for the answer.
  shell::CallPool pool_;
  std::string shim_;
  std::mutex pageMu_;
  std::string pageKey_;      // the one-time key; empty once spent
  std::string pageSession_;  // the admitted page's cookie value; empty until then
};

}  // namespace orvanlink::bridgehost
