// A command-line tool run with the calls it makes that can fail counted,
// and one of them made to fail: the preloaded library failing_calls.cpp
// does it. The tool runs under umask 027, without core files, in a process
// of its own, as tool_run.hpp runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/tool_run.hpp"

namespace testsupport {

// One call as the library logged it.
struct CountedCall {
  int thread = 0;        // 0 for main, then the threads in the order started
  long index = 0;        // its place among that thread's calls, from 1
  std::string function;  // "openat", "pwrite", "new", ...
  std::string detail;    // what it was given: "create out", "file 4096 /x/y", a size

  // For messages: "thread 0 call 12, openat create out".
  std::string name() const;
};

struct FaultPlan {
  // The call to fail, by its thread, index and function, and how: an
  // errno's name ("EIO", "EINTR", ...), "short" (half the bytes moved) or
  // "nomem". With `anyThread`, the first thread but main whose call of that
  // index is one of that function: for threads that share out work in no
  // set order.
  std::optional<CountedCall> call;
  bool anyThread = false;
  std::string how;
  bool signalAfter = false;  // SIGTERM at the first call after that one
  bool unnamedFiles = true;  // O_TMPFILE refused when false
  std::string temporaryFolder;
  // Folders (real paths) in which nothing can be made, as on a read-only
  // file system.
  std::vector<std::string> readOnly;
};

struct FaultRun {
  ToolOutcome outcome;  // status -1 when the tool did not end within a minute
  std::vector<CountedCall> calls;
  std::optional<CountedCall> failed;    // the call made to fail, once made
  std::optional<CountedCall> signaled;  // the call at which SIGTERM went
  // Where the failed call was made: "offset file" for each caller,
  // innermost first.
  std::vector<std::string> callers;
};

// Runs `binary` with `args` in `folder`, where its standard output, standard
// error and the log of its calls go.
FaultRun runWithFault(const std::string& binary, const std::string& folder,
                      const std::vector<std::string>& args, const FaultPlan& plan);

// The callers of the failed call inside `binary` as addr2line names them,
// one "function at file:line" line each, innermost first; at most `count`.
std::string callersIn(const FaultRun& run, const std::string& binary, std::size_t count = 8);

}  // namespace testsupport
