#include "shell/gtk/message_handler.hpp"

#include <string>
#include <utility>

#include "common/unique_handle.hpp"
#include "shell/core/page_scripts.hpp"
#include "shell/core/page_text.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"

namespace shell::gtk {
namespace {

using ReplyPtr = common::UniqueHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

void reject(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, rejectionText(text).c_str());
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const CallOutcome& outcome) {
  glib::requireMainThread("a bridge reply");
  if (!outcome.ok) {
    reject(reply, outcome.error);
    return;
  }
  // A path is bytes to the file system but text to the page: one that is not
  // UTF-8 travels in its escaped form and comes back as the same bytes.
  const std::string json = toPageJson(outcome.value);
  const glib::GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, json.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

void MessageHandler::registerOn(WebKitUserContentManager* manager) {
  const std::string name(kMessageHandlerName);
  g_signal_connect(manager, ("script-message-with-reply-received::" + name).c_str(),
                   G_CALLBACK(&MessageHandler::onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
}

gboolean MessageHandler::onMessage(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  glib::requireMainThread("a bridge refusal");
  auto* self = static_cast<MessageHandler*>(data);
  const glib::GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
  auto admitted = self->admission_.admit(text.get());
  if (!admitted) {
    reject(reply, admitted.error().message());
    return TRUE;
  }
  // The reply and the script context belong to the main thread: answered
  // and released there, and the call's slot with them.
  CallReply send = [reply = ReplyPtr(webkit_script_message_reply_ref(reply)),
                    context = glib::retain(jsc_value_get_context(message)),
                    slot = std::move(admitted->slot)](CallOutcome outcome) mutable {
    glib::invokeOnMain(
        [reply = std::move(reply), context = std::move(context), slot = std::move(slot),
         outcome = std::move(outcome)] { answer(reply.get(), context.get(), outcome); });
  };
  // A call that answers later (a picker) leaves its task at once, its reply
  // kept by whoever answers.
  const bool taken = self->tasks_.start(
      [bridge = self->bridge_, call = std::move(admitted->message),
       send = std::move(send)]() mutable { bridge->call(call.name, call.args, std::move(send)); });
  // The call holds nothing yet: refused, it is answered like any refusal.
  if (!taken)
    reject(reply, "too many calls in progress");
  return TRUE;
}

}  // namespace shell::gtk
