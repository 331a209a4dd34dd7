// The terminal while a prompt of ours has its echo off, kept where the
// signal watch finds it: a process that stops or ends by a signal gives the
// terminal its settings back first, and one continued in the foreground
// turns the echo off again, as the shell may have turned it back on.
#pragma once

namespace cli {

// Echo off on `fd` for the object's lifetime; one at a time in a process.
// Input typed before, which was echoed, is dropped, so it cannot become
// part of the secret.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd);
  ~QuietTerminal();  // the settings back as they were
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  int error() const { return error_; }  // errno when echo could not be turned off
  // Readable once the echo was turned off again after a stop: what was
  // typed before the stop is gone (the terminal drops it), so the prompt
  // asks again. takeResumed() reads the notice.
  int resumed() const;
  void takeResumed() const;

 private:
  int error_ = 0;
};

// For the signal watch. Sets the terminal back as it was before the prompt,
// if one is open; for a process about to stop or end.
void releaseQuietTerminal();
// Once the process goes on after a stop: echo off again, if a prompt is
// open and the process is in the terminal's foreground, and the prompt told.
void retakeQuietTerminal();

}  // namespace cli
