// Which messages the page posts become calls: none once the application
// quits, none that are not a well-formed call message, none without this
// launch's secret. The platform hands each message over as it came and
// answers a refusal with its text.
#pragma once

#include <string>

#include "common/error.hpp"
#include "shell/core/bridge.hpp"

namespace shell {

class CallAdmission {
 public:
  // `secret` is this launch's token, known only to the page's own document.
  explicit CallAdmission(std::string secret) : secret_(std::move(secret)) {}

  // `text` is the message, or null when the page posted something other
  // than text. A refusal's text is what the call's promise rejects with;
  // every refusal but the quit's is also logged.
  common::Result<CallMessage> admit(const char* text) const;

  // From now on every message is refused: the application is quitting.
  void refuseAll() { refusing_ = true; }

 private:
  std::string secret_;
  bool refusing_ = false;
};

}  // namespace shell
