// The two scripts the shell puts at the top of the page's head: the bridge
// transport (runtime) and the published functions (bindings). They live in a
// directory of the shell's own that the page's assets never use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kRuntimeScriptPath = "/.velmora/runtime.js";
inline constexpr std::string_view kBindingsScriptPath = "/.velmora/bindings.js";

// window.webkit.messageHandlers.velmora.postMessage(text) returns a promise
// (a message handler registered with a reply). The native side answers with
// webkit_script_message_reply_return_value (the result as a JS value, e.g.
// jsc_value_new_from_json of toPageJson(CallOutcome::value)) or with
// webkit_script_message_reply_return_error_message (CallOutcome::error).
inline constexpr std::string_view kMessageHandlerName = "velmora";

// shell/js/runtime.js, embedded at build time.
std::string runtimeScript();

// Publishes window.native.<ns>.<Type>.<Method> for each dotted name, every
// level frozen; each function posts {name, args, secret} and returns the
// promise of the answer.
std::string bindingsScript(const std::vector<std::string>& dottedNames, std::string_view secret);

}  // namespace shell
