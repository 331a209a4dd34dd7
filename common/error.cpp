#include "common/error.hpp"

#include <cctype>
#include <cstring>

namespace common {

Error systemError(std::string_view operation, std::string_view path, int errnum) {
  std::string text = std::strerror(errnum);
  // Leave "EOF"-like all-caps words alone; only turn a capitalised first word
  // into lower case.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  std::string message;
  message.reserve(operation.size() + path.size() + text.size() + 3);
  message.append(operation);
  if (!path.empty()) {
    message.append(" ").append(path);
  }
  message.append(": ").append(text);
  return Error(std::move(message));
}

}  // namespace common
