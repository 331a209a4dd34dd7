// Errors travel as values: a short lower-case message, optionally wrapping
// the lower-level error that caused it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace common {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  // The wrapped error, or null when this error wraps none.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

// "open /a/b: no such file or directory": the operation, the path and the
// system's text for errno, lower-cased at its start like the rest of our texts.
Error systemError(std::string_view operation, std::string_view path, int errnum);

}  // namespace common
