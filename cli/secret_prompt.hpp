// Asking the person at the terminal for a secret: on the process's
// controlling terminal (/dev/tty) whatever standard input and output are,
// with echo off, so that it shows neither on the screen nor in a log.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace cli {

// Writes `prompt` to the terminal and reads one line with echo off; the
// line end is not part of the result. The terminal is set back as it was
// on every way out. Fails when the process has no terminal. The caller
// wipes the secret (OPENSSL_cleanse) once used; it is never copied on its
// way out of here. At most kMaxSecretSize bytes (secret_line.hpp).
common::Result<std::string> readSecretFromTerminal(std::string_view prompt);

// The same, given up with "passphrase prompt cancelled" as soon as `stop`
// is requested (a signal while the person is being waited for), so that the
// terminal gets its echo back before the process ends. With the signal
// watch (interrupt.hpp) running, every other signal that stops or ends the
// process gives the terminal its settings back too, and after a stop and
// continue the prompt turns the echo off again and asks anew.
common::Result<std::string> readSecretFromTerminal(std::string_view prompt, std::stop_token stop);

// Writes `line` and a line end on the terminal, for the person answering
// the prompts there ("... try again"); nothing when there is no terminal.
void tellTerminal(std::string_view line);

}  // namespace cli
