// The page files: the app: scheme that serves the page embedded in the program to the web
// view, under app://orvanlink/ only, and the page's photos, fetched off the main loop.

#include <memory>
#include <string>
#include <utility>

#include "orvanlink/shell/page_photo.hpp"
#include "orvanlink/shell/page_policy.hpp"
#include "shell_gtk.hpp"

namespace orvanlink::shell::detail {
namespace {

// Finishes `request` with an answer; takes `bytes`.
void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const PageHeaders& headers, GBytes* bytes) {
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (name == "Content-Type") {
      // WebKit takes the type from here; the header keeps any charset.
      const std::string bare = value.substr(0, value.find(';'));
      webkit_uri_scheme_response_set_content_type(response, bare.c_str());
    }
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A photo answer on its way back to the main loop.
struct PhotoDone {
  WebKitURISchemeRequest* request;  // a reference of its own
  PageAnswer answer;
};

gboolean finishPhoto(gpointer data) {
  std::unique_ptr<PhotoDone> done(static_cast<PhotoDone*>(data));
  PageAnswer& a = done->answer;
  auto* text = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  finish(done->request, a.status, a.reason.c_str(), a.headers, bytes);
  g_object_unref(done->request);
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::registerPageScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", &GtkShell::onAppRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
}

void GtkShell::onAppRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->servePageFile(request);
}

void GtkShell::servePhoto(WebKitURISchemeRequest* request, std::string rawPath) {
  // Answered on the main loop whatever happens; the pool refuses at once when its queue is
  // full, and then the request gets its "not found" the same way.
  g_object_ref(request);
  auto answer = std::make_shared<PageAnswer>();
  photoPool_.submit(
      [answer, rawPath = std::move(rawPath), source = photo_]() -> Result<std::string> {
        *answer = answerPhotoRequest(rawPath, source);
        return std::string("null");
      },
      [answer, request](Result<std::string> ran) {
        if (!ran) *answer = photoAnswer(std::unexpected(ran.error()));
        g_idle_add(&finishPhoto, new PhotoDone{request, std::move(*answer)});
      });
}

void GtkShell::servePageFile(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  const bool ours = uri != nullptr && startsWith(uri, kPageOrigin) && rawPath != nullptr;
  if (ours && isPhotoPath(rawPath)) {
    servePhoto(request, std::string(uri).substr(kPageOrigin.size() - 1));
    return;
  }
  std::string path;
  if (ours) {
    char* decoded = g_uri_unescape_string(rawPath, nullptr);
    if (decoded != nullptr) {
      path = decoded;
      g_free(decoded);
    }
  }
  if (path.empty() || path == "/") path = "/index.html";
  if (beforePage_) beforePage_();

  GBytes* bytes = nullptr;
  // Resource paths are literal; a ".." segment would only ever name a missing file, but it
  // is refused outright so no lookup leaves the page root even in principle.
  if (path.front() == '/' && path.find("/../") == std::string::npos && !path.ends_with("/..")) {
    bytes =
        g_resources_lookup_data((pageRoot_ + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }

  int status = 200;
  const char* reason = "OK";
  std::string type(contentTypeFor(path));
  if (bytes == nullptr) {
    status = 404;
    reason = "Not Found";
    type = "text/plain";
    bytes = g_bytes_new_static("not found", 9);
  }
  finish(request, status, reason, pageFileHeaders(type, g_bytes_get_size(bytes)), bytes);
}

}  // namespace orvanlink::shell::detail
