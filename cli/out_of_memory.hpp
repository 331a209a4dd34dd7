// A command-line tool's main, run so that running out of memory is a
// failure like any other: a std::bad_alloc that escapes would end the
// process through std::terminate, with the runtime's report and status 134.
#pragma once

#include <unistd.h>

#include <new>
#include <string_view>

#include "common/terminal_text.hpp"

namespace cli {

// Runs `body`. A std::bad_alloc that escapes it ends the tool with status 1
// and the one line "TOOL: out of memory", written without allocating.
inline int runReportingOutOfMemory(std::string_view tool, int (*body)(int, char**), int argc,
                                   char** argv) noexcept {
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    common::writeMessage(STDERR_FILENO, {tool, ": out of memory"});
    return 1;
  }
}

}  // namespace cli
