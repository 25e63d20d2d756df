// The page files for the web view: every request on the page's origin is answered from the
// files embedded in the executable, with the same content types and policy header as the GTK
// shell.

#include <shlwapi.h>

#include "embedded_files_windows.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/shell/page_bridge.hpp"
#include "orvanlink/shell/page_policy.hpp"
#include "shell_windows.hpp"

namespace orvanlink::shell::detail {
namespace {

// "%2F"-style escapes of a URL path, decoded; a malformed escape stays as it is.
std::string unescape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::span<const std::byte>> findPageFile(std::string_view pageRoot,
                                                       std::string_view path) {
  // Paths are literal; a ".." segment would only ever name a missing file, but it is refused
  // outright so no lookup leaves the page root even in principle.
  if (path.empty() || path.front() != '/' || path.find("/../") != std::string_view::npos ||
      path.ends_with("/..")) {
    return std::nullopt;
  }
  const std::string full = std::string(pageRoot) + std::string(path);
  for (const EmbeddedFile& file : embeddedFiles()) {
    if (file.path != full) continue;
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(file.resourceId), MAKEINTRESOURCEW(10));
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return std::nullopt;
    return std::span(static_cast<const std::byte*>(data), SizeofResource(module, found));
  }
  return std::nullopt;
}

HRESULT WindowsShell::onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  LPWSTR rawUri = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&rawUri)) ||
      rawUri == nullptr) {
    return S_OK;
  }
  const std::wstring uri(rawUri);
  CoTaskMemFree(rawUri);
  if (!uri.starts_with(kWebOrigin) || !env_) return S_OK;

  // The path: after the origin, up to a query or fragment.
  std::string path = "/" + toUtf8(std::wstring_view(uri).substr(kWebOrigin.size()));
  path = path.substr(0, path.find_first_of("?#"));
  path = unescape(path);
  if (path == "/") path = "/index.html";

  auto file = findPageFile(options_.pageRoot, path);
  int status = 200;
  const wchar_t* reason = L"OK";
  std::string type(contentTypeFor(path));
  std::span<const std::byte> body;
  static constexpr char kNotFound[] = "not found";
  if (file) {
    body = *file;
  } else {
    status = 404;
    reason = L"Not Found";
    type = "text/plain";
    body = std::as_bytes(std::span(kNotFound, sizeof kNotFound - 1));
  }
  const std::string fullType =
      type.starts_with("text/") || type == "application/json" ? type + "; charset=utf-8" : type;
  // Built for every answer, so a changed server address holds from the next page load on.
  const std::string policy = pagePolicy(options_.serverUrl ? options_.serverUrl() : std::string());
  const std::wstring headers =
      toWide("Content-Type: " + fullType + "\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: " + policy);

  ComRef<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                           static_cast<UINT>(body.size())));
  ComRef<ICoreWebView2WebResourceResponse> response;
  if (!stream || FAILED(env_->CreateWebResourceResponse(stream.get(), status, reason,
                                                        headers.c_str(), response.put()))) {
    return S_OK;
  }
  args->put_Response(response.get());
  return S_OK;
}

}  // namespace orvanlink::shell::detail
