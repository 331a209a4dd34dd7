/*
 * Runs a posted message through its refusals, the state checks first, so nothing is parsed while
 * quitting or at the limit; the secret is compared only after parsing yields it.
 */
#include "shell/core/call_admission.hpp"

#include "shell/core/launch_secret.hpp"
#include "shell/core/log.hpp"

namespace shell {

common::Result<AdmittedCall> CallAdmission::admit(const char* text) const {
  if (refusing_)
    return common::fail("the application is quitting");
  if (inProgress_->load() >= limit_)
    return common::fail("too many calls in progress");
  if (text == nullptr) {
    logError("bridge: call message is not text");
    return common::fail("malformed call message");
  }
  auto call = parseCallMessage(text);
  if (!call) {
    logError("bridge: " + call.error().message());
    return common::fail(call.error());
  }
  if (!isLaunchSecret(call->secret, secret_)) {
    logError("bridge: refused a call to '" + call->name + "' from outside the page");
    return common::fail("call refused");
  }
  // The slot raises the shared count here, so a refused message never holds one.
  return AdmittedCall{.message = std::move(*call), .slot = CallSlot(inProgress_)};
}

}  // namespace shell
