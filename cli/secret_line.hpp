// Reading one line that holds a secret, from the terminal or from a
// descriptor a script hands it over on (--passphrase-fd).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace cli {

// The longest secret read; a longer one is refused.
inline constexpr std::size_t kMaxSecretSize = 4096;

// Where the line comes from.
struct SecretLine {
  int fd;
  // Named in a failure: "read NAME: ...".
  std::string_view name;
  // A terminal may send CR for Enter; from a descriptor a CR ends the line
  // only as part of a CRLF.
  bool carriageReturnEnds = false;
  // Waited on with `fd`, where not -1: readable once the reading is to give
  // up ("passphrase prompt cancelled"), and once it is to start over, what
  // was typed before being gone; `restarted` is then told, before the line
  // is read anew.
  int cancel = -1;
  int restart = -1;
  std::function<void()> restarted = {};
};

// The line up to LF (or CRLF), the end of input, or, where it ends there,
// a CR; the line end is not part of it. Read one byte at a time, so that
// nothing after the line is taken from a descriptor the caller may read
// on, into a buffer reserved whole, so that the secret never moves to a
// larger one and leaves a copy behind, and is handed out without a copy.
// The caller wipes it (OPENSSL_cleanse) once used; on a failure nothing of
// it is left.
common::Result<std::string> readSecretLine(const SecretLine& line);

}  // namespace cli
