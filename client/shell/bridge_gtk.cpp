// The bridge's GTK transport: the injected bridge script, bound-method calls posted by the
// page and answered from the call pool (window operations at once), and events delivered to
// the page.

#include <memory>
#include <string>
#include <utility>

#include "shell_gtk.hpp"

namespace orvanlink::shell::detail {
namespace {

// A bound-method answer on its way back to the main loop.
struct Answer {
  WebKitScriptMessageReply* reply;
  JSCContext* jsContext;
  Result<std::string> result;
};

}  // namespace

void GtkShell::emit(std::string_view event, std::string dataJson) {
  post([script = eventScript(event, dataJson)](GtkShell& s) {
    if (!s.pageTrusted()) return;
    webkit_web_view_evaluate_javascript(s.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

Result<WebKitUserContentManager*> GtkShell::createContentManager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridgeScript(methods_);
  const std::string allowPattern = std::string(kPageOrigin) + "*";
  const char* allow[] = {allowPattern.c_str(), nullptr};
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);

  const std::string callHandler(kCallHandler);
  const std::string dragHandler(kDragHandler);
  g_signal_connect(content, ("script-message-with-reply-received::" + callHandler).c_str(),
                   G_CALLBACK(&GtkShell::onCall), this);
  g_signal_connect(content, ("script-message-received::" + dragHandler).c_str(),
                   G_CALLBACK(&GtkShell::onDragMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, callHandler.c_str(), nullptr) ||
      !webkit_user_content_manager_register_script_message_handler(content, dragHandler.c_str())) {
    g_object_unref(content);
    return fail("web view tidak dapat dibuat: bridge tidak dapat didaftarkan");
  }
  return content;
}

gboolean GtkShell::onCall(WebKitUserContentManager*, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShell*>(self)->startCall(message, reply);
  return TRUE;
}

void GtkShell::startCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!pageTrusted()) {
    webkit_script_message_reply_return_error_message(reply, "akses bridge ditolak");
    return;
  }
  std::string text;
  if (jsc_value_is_string(message)) {
    char* s = jsc_value_to_string(message);
    text = s;
    g_free(s);
  }
  const auto newline = text.find('\n');
  const std::string name = text.substr(0, newline);
  const auto method = methods_.find(name);
  if (newline == std::string::npos || method == methods_.end()) {
    webkit_script_message_reply_return_error_message(reply,
                                                     ("metode tidak dikenal: " + name).c_str());
    return;
  }
  std::string args = text.substr(newline + 1);

  auto* answer =
      new Answer{webkit_script_message_reply_ref(reply),
                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), std::string()};
  // The table lives as long as this shell, which the answer keeps alive until the call is done.
  pool_.call(method->second, std::move(args),
             [self = shared_from_this(), answer](Result<std::string> result) {
               answer->result = std::move(result);
               // An answer made on the UI thread (a method that answers at once, a refusal) goes
               // out now, before anything it started (closing the window) can run.
               if (g_main_context_is_owner(nullptr)) {
                 deliverAnswer(answer);
               } else {
                 g_idle_add(&GtkShell::deliverAnswer, answer);
               }
             });
}

gboolean GtkShell::deliverAnswer(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  if (answer->result) {
    JSCValue* value = jsc_value_new_string(answer->jsContext, answer->result->c_str());
    webkit_script_message_reply_return_value(answer->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(answer->reply,
                                                     answer->result.error().message.c_str());
  }
  webkit_script_message_reply_unref(answer->reply);
  g_object_unref(answer->jsContext);
  return G_SOURCE_REMOVE;
}

}  // namespace orvanlink::shell::detail
