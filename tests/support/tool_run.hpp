// Runs a program as a real process, as a user would from a shell: standard
// input from /dev/null, standard output into a file, standard error into a
// file or onto a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ToolOutcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;  // byte for byte what the file or the terminal received
};

enum class ErrorTo { File, Terminal };

// The files it writes, "stdout" and "stderr", go into `folder`. A terminal
// is set raw, so it passes the bytes on as written ("\n" stays "\n").
ToolOutcome runTool(const std::string& binary, const std::string& folder,
                    const std::vector<std::string>& args, ErrorTo errorTo = ErrorTo::File);

// The file's whole content; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace testsupport
