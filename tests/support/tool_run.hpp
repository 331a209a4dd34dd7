// Runs a program as a real process, as a user would from a shell: standard
// input from /dev/null, standard output and standard error into files, a
// pipe or a pseudo-terminal. It runs in a session of its own, so it has a
// controlling terminal (/dev/tty) only when its output goes to one, the
// pseudo-terminal, never the terminal the tests were started from.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ToolOutcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;  // with BothOnTerminal: all the terminal received, in order
  std::string err;  // byte for byte what the file or the terminal received
};

enum class Streams {
  Files,            // "stdout" and "stderr" files in the folder
  ClosedPipe,       // output into a pipe nobody reads any more (`| head -1`)
  ErrorOnPipe,      // output into a file, errors into a pipe read as they come
  ErrorOnTerminal,  // output into a file, errors onto a pseudo-terminal
  BothOnTerminal,   // both onto one pseudo-terminal
  // Errors onto a pseudo-terminal left in its usual line mode, as a person
  // types into it: echo on, line editing, a line feed shown as CRLF.
  ErrorOnLineTerminal,
  // All three streams on such a terminal: an interactive shell, with job
  // control, running the tools as a person would.
  AllOnLineTerminal,
};

// A started program. A terminal is set raw (but for ErrorOnLineTerminal),
// so it passes the bytes on as written ("\n" stays "\n").
class StartedTool {
 public:
  StartedTool(const std::string& binary, const std::string& folder,
              const std::vector<std::string>& args, Streams streams);
  StartedTool(const StartedTool&) = delete;
  StartedTool& operator=(const StartedTool&) = delete;
  ~StartedTool();  // kills the program if it still runs

  pid_t pid() const { return pid_; }  // -1 when it could not be started
  std::string outputSoFar() const;    // what the output file holds now

  // With a terminal: waits until it has received `text`; false when it has
  // not within `limit`. What it received stays part of the outcome.
  bool awaitOnTerminal(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The same, for `text` received after what the last wait found.
  bool awaitNextOnTerminal(const std::string& text,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until the terminal echoes what is typed (or does not); false
  // when it has not come to that within `limit`.
  bool awaitTerminalEchoes(bool echoes, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Types the bytes on the terminal, as a person at its keyboard.
  void typeOnTerminal(const std::string& text);
  // Whether the terminal echoes what is typed, now.
  bool terminalEchoes() const;

  // Its outcome once it has ended; none (and the program killed) when it
  // has not ended within `limit`.
  std::optional<ToolOutcome> wait(std::chrono::milliseconds limit = std::chrono::minutes(2));

 private:
  struct Terminal;
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
  Streams streams_;
  std::unique_ptr<Terminal> terminal_;
  std::size_t awaitedEnd_ = 0;  // where the text the last wait found ends
  int errorPipe_ = -1;          // the read end, with ErrorOnPipe
};

// Starts the program and waits for it to end.
ToolOutcome runTool(const std::string& binary, const std::string& folder,
                    const std::vector<std::string>& args, Streams streams = Streams::Files);

// Runs the program, as root, with a /proc that shows it neither its
// descriptors nor its status, as an empty one in a mount namespace of its
// own does, and under umask 077. The namespace's /proc is made private
// before anything is mounted on it, so nothing reaches the machine's; the
// root itself is left as it is, which a chroot's cannot change.
ToolOutcome runWithoutProcEntries(const std::string& binary, const std::string& folder,
                                  const std::vector<std::string>& args);

// Runs the program with at most `processes` threads and processes for its
// user (`prlimit --nproc`); as root, as the user nobody, whom the limit
// binds. Leak checking is off there: a sanitizer's checker needs a thread.
ToolOutcome runUnderThreadLimit(const std::string& binary, const std::string& folder,
                                const std::string& processes, const std::vector<std::string>& args);

}  // namespace testsupport
