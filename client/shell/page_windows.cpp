// The page files for the web view: every request on the page's origin is answered from the
// files embedded in the executable, with the same content types and policy header as the GTK
// shell; the page's photos are fetched on the photo workers and answered later.

#include <shlwapi.h>

#include <memory>
#include <utility>

#include "embedded_files_windows.hpp"
#include "orvanlink/common/hex.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/shell/page_bridge.hpp"
#include "orvanlink/shell/page_photo.hpp"
#include "orvanlink/shell/page_policy.hpp"
#include "shell_windows.hpp"

namespace orvanlink::shell::detail {
namespace {

// "%2F"-style escapes of a URL path, decoded; a malformed escape stays as it is.
std::string unescape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  const auto hex = hexDigitValue;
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

// The runtime takes the headers as one text, a "Name: value" line each.
std::wstring joinHeaders(const PageHeaders& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += "\r\n";
    out += name + ": " + value;
  }
  return toWide(out);
}

// Puts an answer on the request; false when the runtime could not make the response.
bool respond(ICoreWebView2Environment* env, ICoreWebView2WebResourceRequestedEventArgs* args,
             int status, std::string_view reason, const PageHeaders& headers,
             std::span<const std::byte> body) {
  const std::wstring wideReason = toWide(reason);
  const std::wstring text = joinHeaders(headers);
  ComRef<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                           static_cast<UINT>(body.size())));
  ComRef<ICoreWebView2WebResourceResponse> response;
  if (env == nullptr || !stream ||
      FAILED(env->CreateWebResourceResponse(stream.get(), status, wideReason.c_str(), text.c_str(),
                                            response.put())) ||
      !response) {
    return false;
  }
  return SUCCEEDED(args->put_Response(response.get()));
}

bool respond(ICoreWebView2Environment* env, ICoreWebView2WebResourceRequestedEventArgs* args,
             const PageAnswer& answer) {
  return respond(env, args, answer.status, answer.reason, answer.headers,
                 std::as_bytes(std::span(answer.body)));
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

  // The path as it came (still escaped, with its query): after the origin.
  std::string path = "/" + toUtf8(std::wstring_view(uri).substr(kWebOrigin.size()));
  if (isPhotoPath(path)) {
    servePhoto(args, std::move(path));
    return S_OK;
  }
  path = path.substr(0, path.find_first_of("?#"));
  path = unescape(path);
  if (path == "/") path = "/index.html";
  if (options_.beforePage) options_.beforePage();

  auto file = findPageFile(options_.pageRoot, path);
  int status = 200;
  const char* reason = "OK";
  std::string type(contentTypeFor(path));
  std::span<const std::byte> body;
  static constexpr char kNotFound[] = "not found";
  if (file) {
    body = *file;
  } else {
    status = 404;
    reason = "Not Found";
    type = "text/plain";
    body = std::as_bytes(std::span(kNotFound, sizeof kNotFound - 1));
  }
  respond(env_.get(), args, status, reason, pageFileHeaders(type, body.size()), body);
  return S_OK;
}

void WindowsShell::servePhoto(ICoreWebView2WebResourceRequestedEventArgs* args,
                              std::string rawPath) {
  // A photo may wait on the network for many seconds: the request is deferred and answered
  // from this thread once a photo worker has it.
  ComRef<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    respond(env_.get(), args, photoAnswer(std::unexpected(Error("foto tidak tersedia"))));
    return;
  }
  const std::uint64_t id = nextPhoto_++;
  photos_.emplace(id, PendingPhoto{ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args),
                                   std::move(deferral)});

  // The pool answers a refused photo at once on this thread, a queued one on the closing
  // thread: either way through the window's queue, like a fetched one. A window already gone
  // has answered its waiting photos itself.
  auto answer = std::make_shared<PageAnswer>();
  photoPool_.submit(
      [answer, rawPath = std::move(rawPath), source = options_.photo]() -> Result<std::string> {
        *answer = answerPhotoRequest(rawPath, source);
        return std::string("null");
      },
      [answer, id, weak = weak_from_this()](Result<std::string> ran) {
        auto self = weak.lock();
        if (!self) return;
        if (!ran) *answer = photoAnswer(std::unexpected(ran.error()));
        self->post([shell = self.get(), id, answer] { shell->finishPhoto(id, *answer); });
      });
}

void WindowsShell::finishPhoto(std::uint64_t id, const PageAnswer& answer) {
  auto node = photos_.extract(id);
  if (node.empty()) return;
  PendingPhoto& pending = node.mapped();
  // Completed also when no response could be made: a deferral left open holds the request
  // (and the page's image) forever.
  respond(env_.get(), pending.args.get(), answer);
  pending.deferral->Complete();
}

void WindowsShell::finishPendingPhotos() {
  const PageAnswer gone = photoAnswer(std::unexpected(Error("jendela ditutup")));
  while (!photos_.empty()) finishPhoto(photos_.begin()->first, gone);
}

}  // namespace orvanlink::shell::detail
