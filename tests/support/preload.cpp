/*
 * Builds the argument list with which /bin/sh starts a program under a preloaded library, merging
 * the sanitizer options already in the environment with the extra ones.
 */
#include "tests/support/preload.hpp"

#include <cstdlib>

namespace testsupport {
namespace {

// "NAME=" what the tests were given, then `more`.
std::string optionsOf(const char* name, const std::string& more) {
  // With no options given and `more` "a=1", the value is ":a=1"; the empty first part is harmless.
  const char* given = std::getenv(name);
  std::string options = std::string(name) + "=" + (given != nullptr ? given : "");
  if (!more.empty()) {
    options += ":" + more;
  }
  return options;
}

}  // namespace

std::vector<std::string> preloadCommand(const std::string& library, const std::string& setup,
                                        const std::string& sanitizerOptions) {
  const std::string asan =
      "verify_asan_link_order=0" + (sanitizerOptions.empty() ? "" : ":" + sanitizerOptions);
  // "sh" fills $0, so "$@" starts at /usr/bin/env.
  return {"-c",
          setup + "ulimit -c 0 && exec \"$@\"",
          "sh",
          "/usr/bin/env",
          "LD_PRELOAD=" + library,
          optionsOf("ASAN_OPTIONS", asan),
          optionsOf("TSAN_OPTIONS", sanitizerOptions)};
}

}  // namespace testsupport
