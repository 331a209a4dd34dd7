#include "shell/core/page_scripts.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace detail {

// Generated at build time from shell/js/runtime.js.
std::string_view embeddedRuntimeScript();

}  // namespace detail

std::string runtimeScript() {
  return std::string(detail::embeddedRuntimeScript());
}

std::string bindingsScript(const std::vector<std::string>& dottedNames, std::string_view secret) {
  // JSON text is a valid script literal; escaping every non-ASCII character
  // keeps U+2028 and U+2029 from breaking it in older engines, and a stray
  // invalid byte becomes U+FFFD rather than an exception.
  constexpr bool kEnsureAscii = true;
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  nlohmann::json names = dottedNames;
  nlohmann::json secretText = std::string(secret);
  std::string script =
      "// The functions this launch publishes to the page.\nwindow.__velmora.publish(";
  script += secretText.dump(-1, ' ', kEnsureAscii, kReplace);
  script += ", ";
  script += names.dump(-1, ' ', kEnsureAscii, kReplace);
  script += ");\n";
  return script;
}

}  // namespace shell
