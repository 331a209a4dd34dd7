// Orca, the screen reader, as a blind user runs it: started before the
// window, on a desktop with a window manager (which moves the focus to a
// dialog that opens and back when it closes), its speech sent through
// speech-dispatcher to libao's null driver, so nothing sounds and nothing
// waits for a sound card. What it says is read from its debug log, one
// utterance per "SPEECH OUTPUT:" line (run_orca.py beside this file starts
// it so).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/gui/support/child_process.hpp"

namespace e2e {

class ScreenReader {
 public:
  // Needs the display, the session bus and the private home (`home`).
  // Starts the window manager and Orca, and returns once Orca has said it is
  // on. Throws std::runtime_error when either does not start.
  explicit ScreenReader(const std::string& home);
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  ~ScreenReader();  // Orca, then the window manager, are ended

  // Everything said so far, in order, key echoes included ("tab ").
  std::vector<std::string> said() const;
  // Waits until an utterance after the first `from` is `text`; true when
  // one came in time.
  bool waitToHear(const std::string& text, std::size_t from,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  // The same for an utterance that starts with `start`.
  bool waitToHearStart(const std::string& start, std::size_t from,
                       std::chrono::seconds timeout = std::chrono::seconds(30)) const;

 private:
  bool waitToHearOne(const std::function<bool(const std::string&)>& wanted, std::size_t from,
                     std::chrono::seconds timeout) const;

  std::string log_;
  std::string workDir_;
  std::unique_ptr<guitest::ChildProcess> windowManager_;
  std::unique_ptr<guitest::ChildProcess> orca_;
};

// What was said from utterance `from` on, joined with " | ", key echoes
// left out: for failure messages.
std::string spokenSince(const std::vector<std::string>& said, std::size_t from);

}  // namespace e2e
