// The shell's own diagnostics: errors only, on standard error, one line each,
// written with a single write so lines from several threads never interleave.
#pragma once

#include <string_view>

namespace shell {

// "ERR | " + message + "\n".
void logError(std::string_view message);

// "FAT | " + message + "\n", then the process ends with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace shell
