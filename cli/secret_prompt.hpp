// Asking the person at the terminal for a secret, with echo off.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace cli {

// Writes `prompt` to /dev/tty and reads one line from it without echo; the
// line feed is not part of the result. The caller wipes the string with
// OPENSSL_cleanse once it is done with it.
common::Result<std::string> readSecretFromTerminal(std::string_view prompt);

}  // namespace cli
