// The page files: the app: scheme that serves the page embedded in the program to the web
// view, under app://orvanlink/ only.

#include <string>

#include "orvanlink/shell/page_policy.hpp"
#include "shell_gtk.hpp"

namespace orvanlink::shell::detail {

void GtkShell::registerPageScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", &GtkShell::onAppRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
}

void GtkShell::onAppRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->servePageFile(request);
}

void GtkShell::servePageFile(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  std::string path;
  if (uri != nullptr && startsWith(uri, kPageOrigin) && rawPath != nullptr) {
    char* decoded = g_uri_unescape_string(rawPath, nullptr);
    if (decoded != nullptr) {
      path = decoded;
      g_free(decoded);
    }
  }
  if (path.empty() || path == "/") path = "/index.html";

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
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string fullType =
      startsWith(type, "text/") || type == "application/json" ? type + "; charset=utf-8" : type;
  soup_message_headers_append(headers, "Content-Type", fullType.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Built for every answer, so a changed server address holds from the next page load on.
  const std::string policy = pagePolicy(serverUrl_ ? serverUrl_() : std::string());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace orvanlink::shell::detail
