/*
 * Formats the context as text that shows the address of its dialog facility.
 */
#include "shell/core/context.hpp"

#include <cstdio>

namespace shell {

std::string Context::describe() const {
  char text[96];
  std::snprintf(text, sizeof text, "shell.Context{dialogs: %p}",
                static_cast<const void*>(dialogs_.get()));
  return text;
}

}  // namespace shell
