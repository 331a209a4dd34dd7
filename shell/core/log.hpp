// The shell's own diagnostics: errors only, on standard error, one line each
// (the message escaped as the command line escapes its own), written with a
// single write so lines from several threads never interleave.
#pragma once

#include <string_view>

namespace shell {

// "ERR | " + message + "\n".
void logError(std::string_view message);

// "FAT | " + message + "\n", then the process ends with exit status 1.
[[noreturn]] void fatal(std::string_view message);

// Start-up cannot go on (the page cannot be served): the local time as
// "YYYY/MM/DD HH:MM:SS", a space, the reason and "\n", then the process ends
// with exit status 1.
[[noreturn]] void stopStartup(std::string_view reason);

// Start-up cannot begin for want of what the program runs on (no display):
// "<program>: <reason>" as one line, as a command-line tool says why it
// stops, then the process ends with exit status 1.
[[noreturn]] void refuseStart(std::string_view program, std::string_view reason);

}  // namespace shell
