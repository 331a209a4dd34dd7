/*
 * Creates a unique folder and rewrites the process's environment so that HOME and the XDG
 * variables lead into it.
 */
#include "tests/support/desktop_home.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

std::string usePrivateDesktopHome(std::string pattern) {
  // mkdtemp replaces the X's in place, so the by-value copy becomes the folder's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  const std::string& home = pattern;
  const std::pair<const char*, std::string> variables[] = {
      {"HOME", home},
      {"XDG_RUNTIME_DIR", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_HOME", home + "/.local/share"},
  };
  for (const auto& [name, value] : variables) {
    setenv(name, value.c_str(), 1);
  }
  return home;
}

}  // namespace testsupport
