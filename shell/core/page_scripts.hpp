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

// The name of the message handler the runtime posts to: on WebKit
// window.webkit.messageHandlers.velmora.postMessage(text), which returns a
// promise. The platform settles it with toPageJson(CallOutcome::value) as a
// page value, or rejects it with CallOutcome::error.
inline constexpr std::string_view kMessageHandlerName = "velmora";

// shell/js/runtime.js, embedded at build time.
std::string runtimeScript();

// Publishes window.native.<ns>.<Type>.<Method> for each dotted name, every
// level frozen; each function posts {name, args, secret} and returns the
// promise of the answer.
std::string bindingsScript(const std::vector<std::string>& dottedNames, std::string_view secret);

}  // namespace shell
