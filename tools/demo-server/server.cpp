// orvanlink-demo-server: a stand-in catalog server for demos and tests. It answers the sync,
// search and verify requests from a catalog file and an accounts file, and serves photos.
//
//   --listen HOST:PORT   default 127.0.0.1:8012 (port 0: any free port)
//   --catalog FILE       catalog JSON (the sync body); re-read when the file changes
//   --accounts FILE      {"accounts":[{"username":..., "password_hash":...}]}
//   --photos DIR         served under /photos/ (default: "photos" next to the catalog)
//   --token TOKEN        the API token clients must send as a bearer token
//   --tls-cert FILE --tls-key FILE   serve HTTPS
//   --hash-password      read a password from stdin, print its stored form, exit
//
// Prints exactly one line on stdout, "listening on http(s)://HOST:PORT", once it accepts.

#include <httplib.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "catalog_store.hpp"
#include "orvanlink/jsonio/jsonio.hpp"

#ifndef ORVANLINK_DEMO_SAMPLE_DIR
#define ORVANLINK_DEMO_SAMPLE_DIR "sample"
#endif

namespace {

using namespace orvanlink;

struct Options {
  std::string listen = "127.0.0.1:8012";
  std::string catalog = ORVANLINK_DEMO_SAMPLE_DIR "/catalog.json";
  std::string accounts = ORVANLINK_DEMO_SAMPLE_DIR "/accounts.json";
  std::string photos;
  std::string token = "demo-token";
  std::string tlsCert, tlsKey;
  bool hashPassword = false;
};

int usage(const char* argv0) {
  std::fprintf(stderr,
               "pemakaian: %s [--listen HOST:PORT] [--catalog FILE] [--accounts FILE] "
               "[--photos DIR] [--token TOKEN] [--tls-cert FILE --tls-key FILE] "
               "[--hash-password]\n",
               argv0);
  return 2;
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("berkas tidak dapat dibuka: " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// username -> stored password form (crypto_pwhash_str).
Result<std::map<std::string, std::string>> loadAccounts(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error());
  auto doc = jsonio::parse(*text);
  if (!doc) return std::unexpected(doc.error());
  if (auto r = jsonio::expectObject(*doc, "accounts"); !r) return std::unexpected(r.error());
  std::map<std::string, std::string> out;
  std::optional<std::vector<std::pair<std::string, std::string>>> list;
  auto r = jsonio::readList<std::pair<std::string, std::string>>(
      *doc, "accounts", list, [](const jsonio::Value& v, auto& acc) -> Result<void> {
        if (auto e = jsonio::expectObject(v, "accounts"); !e) return e;
        if (auto e = jsonio::readString(v, "username", acc.first); !e) return e;
        return jsonio::readString(v, "password_hash", acc.second);
      });
  if (!r) return std::unexpected(r.error());
  if (list) {
    for (auto& [user, hash] : *list) out[user] = hash;
  }
  return out;
}

bool tokenOK(const httplib::Request& req, const std::string& token) {
  const std::string got = req.get_header_value("Authorization");
  const std::string want = "Bearer " + token;
  return got.size() == want.size() && sodium_memcmp(got.data(), want.data(), want.size()) == 0;
}

void jsonError(httplib::Response& res, int status, std::string_view message) {
  jsonio::Writer w;
  w.beginObject();
  w.field("error", message);
  w.endObject();
  res.status = status;
  res.set_content(w.take(), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--listen")
      ok = next(o.listen);
    else if (a == "--catalog")
      ok = next(o.catalog);
    else if (a == "--accounts")
      ok = next(o.accounts);
    else if (a == "--photos")
      ok = next(o.photos);
    else if (a == "--token")
      ok = next(o.token);
    else if (a == "--tls-cert")
      ok = next(o.tlsCert);
    else if (a == "--tls-key")
      ok = next(o.tlsKey);
    else if (a == "--hash-password")
      o.hashPassword = true;
    else
      ok = false;
    if (!ok) return usage(argv[0]);
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "libsodium tidak dapat dimulai\n");
    return 1;
  }
  if (o.hashPassword) {
    std::string pw;
    std::getline(std::cin, pw);
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.data(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      std::fprintf(stderr, "hash gagal\n");
      return 1;
    }
    std::printf("%s\n", out);
    return 0;
  }
  if (o.token.empty() || (o.tlsCert.empty() != o.tlsKey.empty())) return usage(argv[0]);

  auto accounts = loadAccounts(o.accounts);
  if (!accounts) {
    std::fprintf(stderr, "akun: %s\n", accounts.error().message.c_str());
    return 1;
  }
  auto store = std::make_shared<demo::CatalogStore>(o.catalog);
  if (auto first = store->body(""); !first) {
    std::fprintf(stderr, "%s\n", first.error().message.c_str());
    return 1;
  }
  if (o.photos.empty()) {
    o.photos = (std::filesystem::path(o.catalog).parent_path() / "photos").string();
  }

  const bool tls = !o.tlsCert.empty();
  std::unique_ptr<httplib::Server> svr;
  if (tls) {
    svr = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
  } else {
    svr = std::make_unique<httplib::Server>();
  }
  // Answers on a kept-alive connection must not wait for the client's delayed ACK.
  svr->set_tcp_nodelay(true);
  if (!svr->is_valid()) {
    std::fprintf(stderr, "sertifikat atau kunci TLS tidak dapat dimuat\n");
    return 1;
  }

  svr->Get("/api/v1/sync/devices", [&](const httplib::Request& req, httplib::Response& res) {
    if (!tokenOK(req, o.token)) return jsonError(res, 401, "token API tidak valid");
    const std::string q = req.has_param("q") ? req.get_param_value("q") : "";
    demo::Version version;
    // A client that holds this catalog gets 304 Not Modified and no body (the whole catalog
    // only: a search answers afresh).
    auto notModified = [&](const std::string& etag) {
      if (!q.empty() || !demo::holdsVersion(req.get_header_value("If-None-Match"),
                                            req.get_header_value("If-Modified-Since"), version)) {
        return false;
      }
      res.status = 304;
      res.set_header("ETag", etag);
      res.set_header("Last-Modified", version.lastModified);
      return true;
    };
    if (q.empty() && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
      auto gz = store->gzipBody(&version);
      if (!gz) return jsonError(res, 500, gz.error().message);
      if (notModified(version.gzipEtag)) return;
      res.set_header("ETag", version.gzipEtag);
      res.set_header("Last-Modified", version.lastModified);
      res.set_header("Content-Encoding", "gzip");
      // With the charset parameter the library leaves the body as it is (already compressed).
      res.set_content(*gz, "application/json; charset=utf-8");
      return;
    }
    auto body = store->body(q, &version);
    if (!body) return jsonError(res, 500, body.error().message);
    if (notModified(version.etag)) return;
    if (q.empty()) {
      res.set_header("ETag", version.etag);
      res.set_header("Last-Modified", version.lastModified);
    }
    res.set_content(*body, "application/json");
  });
  svr->Post("/api/v1/auth/verify", [&](const httplib::Request& req, httplib::Response& res) {
    if (!tokenOK(req, o.token)) return jsonError(res, 401, "token API tidak valid");
    auto doc = jsonio::parse(req.body);
    std::string user, pass;
    if (!doc || !jsonio::expectObject(*doc, "body") ||
        !jsonio::readString(*doc, "username", user) ||
        !jsonio::readString(*doc, "password", pass)) {
      return jsonError(res, 400, "permintaan tidak valid");
    }
    auto it = accounts->find(user);
    if (it == accounts->end() ||
        crypto_pwhash_str_verify(it->second.c_str(), pass.data(), pass.size()) != 0) {
      return jsonError(res, 401, "nama pengguna atau kata sandi salah");
    }
    jsonio::Writer w;
    w.beginObject();
    w.field("ok", true);
    w.field("username", user);
    w.endObject();
    res.set_content(w.take(), "application/json");
  });
  // Photos are public: the web view fetches them without the token.
  if (std::filesystem::is_directory(o.photos) && !svr->set_mount_point("/photos", o.photos)) {
    std::fprintf(stderr, "folder foto tidak dapat dipakai: %s\n", o.photos.c_str());
    return 1;
  }

  const auto colon = o.listen.rfind(':');
  if (colon == std::string::npos) return usage(argv[0]);
  const std::string host = o.listen.substr(0, colon);
  int port = 0;
  try {
    port = std::stoi(o.listen.substr(colon + 1));
  } catch (...) {
    return usage(argv[0]);
  }
  if (port == 0) {
    port = svr->bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!svr->bind_to_port(host, port)) {
    port = 0;
  }
  if (port <= 0) {
    std::fprintf(stderr, "tidak dapat mendengarkan di %s\n", o.listen.c_str());
    return 1;
  }
  std::fprintf(stderr, "akun demo: %zu akun dari %s (kata sandi demo: lihat README.md)\n",
               accounts->size(), o.accounts.c_str());
  std::printf("listening on %s://%s:%d\n", tls ? "https" : "http", host.c_str(), port);
  std::fflush(stdout);
  return svr->listen_after_bind() ? 0 : 1;
}
