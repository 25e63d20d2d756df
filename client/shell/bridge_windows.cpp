// The bridge over WebView2's web messages: the page posts "call\n<id>\n<Method>\n<args>" or
// "drag"; calls run on the call pool (window operations at once) and their answers, like events, go
// back through the window's message loop as one JSON object per message.

#include <charconv>

#include "orvanlink/common/utf16.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "shell_windows.hpp"

namespace orvanlink::shell::detail {

std::optional<PageMessage> parsePageMessage(std::string_view text) {
  if (text == "drag") return PageMessage{PageMessage::Kind::Drag, 0, {}, {}};
  constexpr std::string_view kCall = "call\n";
  if (!text.starts_with(kCall)) return std::nullopt;
  text.remove_prefix(kCall.size());
  const auto idEnd = text.find('\n');
  if (idEnd == std::string_view::npos || idEnd == 0 || idEnd > 15) return std::nullopt;
  PageMessage call;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + idEnd, call.id);
  if (ec != std::errc() || end != text.data() + idEnd || call.id < 0) return std::nullopt;
  text.remove_prefix(idEnd + 1);
  const auto nameEnd = text.find('\n');
  if (nameEnd == std::string_view::npos) return std::nullopt;
  call.method = std::string(text.substr(0, nameEnd));
  call.args = std::string(text.substr(nameEnd + 1));
  return call;
}

std::string answerJson(std::int64_t id, const Result<std::string>& result) {
  jsonio::Writer w;
  w.beginObject();
  w.field("id", id);
  if (result) {
    w.field("result", *result);
  } else {
    w.field("error", result.error().message);
  }
  w.endObject();
  return w.take();
}

std::string eventJson(std::string_view event, std::string_view dataJson) {
  jsonio::Writer w;
  w.beginObject();
  w.field("event", event);
  w.field("data", dataJson);
  w.endObject();
  return w.take();
}

HRESULT WindowsShell::onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only the page's own documents may reach the bound methods.
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || source == nullptr) return S_OK;
  const bool trusted = std::wstring_view(source).starts_with(kWebOrigin);
  CoTaskMemFree(source);
  if (!trusted) return S_OK;

  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw)) || raw == nullptr) return S_OK;
  const std::string text = toUtf8(raw);
  CoTaskMemFree(raw);

  auto message = parsePageMessage(text);
  if (!message) return S_OK;
  if (message->kind == PageMessage::Kind::Drag) {
    beginDrag();
  } else {
    startCall(std::move(*message));
  }
  return S_OK;
}

void WindowsShell::startCall(PageMessage call) {
  const auto method = methods_.find(call.method);
  auto answer = [self = shared_from_this(), id = call.id](const Result<std::string>& result) {
    self->post([self, json = toWide(answerJson(id, result))] {
      if (self->view_ && self->pageTrusted(self->view_.get())) {
        self->view_->PostWebMessageAsString(json.c_str());
      }
    });
  };
  if (method == methods_.end()) {
    answer(orvanlink::fail("metode tidak dikenal: " + call.method));
    return;
  }
  // The table lives as long as this shell, which the answer keeps alive until the call is done.
  pool_.call(method->second, std::move(call.args),
             [answer](const Result<std::string>& result) { answer(result); });
}

void WindowsShell::emit(std::string_view event, std::string dataJson) {
  post([self = shared_from_this(), json = toWide(eventJson(event, dataJson))] {
    if (self->view_ && self->pageTrusted(self->view_.get())) {
      self->view_->PostWebMessageAsString(json.c_str());
    }
  });
}

// The page saw a primary press on its drag region. The system moves the window as if its
// title bar had been pressed, as long as the button is still down (a quick click has already
// released it and must not start a move). GetAsyncKeyState reads the physical buttons: with the
// buttons swapped (a left-handed mouse) the primary one is the right.
void WindowsShell::beginDrag() {
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(primary) & 0x8000) == 0) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

}  // namespace orvanlink::shell::detail
