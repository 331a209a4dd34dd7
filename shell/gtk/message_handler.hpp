// The bridge's native end: the page posts call messages to the script
// message handler; each call runs on a task of its own (a picker's only as
// long as it takes to ask for its dialog) and is answered on the main
// thread, so overlapping calls each settle their own promise.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/core/bridge.hpp"
#include "shell/core/call_admission.hpp"
#include "shell/core/request_pool.hpp"

namespace shell::gtk {

class MessageHandler {
 public:
  // `secret` is this launch's token, known only to the page's own document.
  MessageHandler(std::shared_ptr<const Bridge> bridge, std::string secret, RequestPool& tasks)
      : bridge_(std::move(bridge)), admission_(std::move(secret)), tasks_(tasks) {}

  // The handler must outlive the manager.
  void registerOn(WebKitUserContentManager* manager);
  // Main thread. From now on calls are refused: the application is quitting.
  void refuseCalls() { admission_.refuseAll(); }

 private:
  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);

  std::shared_ptr<const Bridge> bridge_;
  CallAdmission admission_;  // main thread only
  RequestPool& tasks_;
};

}  // namespace shell::gtk
