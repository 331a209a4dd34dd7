// GTK's file chooser from the keyboard: the location field (Ctrl+L), the
// path, Return.
#include <chrono>
#include <thread>

#include "tests/e2e/dialog_answer.hpp"

namespace e2e {

using namespace std::chrono_literals;

// GTK maps the location field at a later frame and drops the keys that
// reach it before (the path then lacks its first "/"), and in a folder
// chooser Return on an inline-completed name ("output" + a selected "/")
// opens that folder instead of choosing it. Either way the dialog stays
// open, as it would for a person, who types the path once more over the
// field's text; the pause after Ctrl+L only makes the first try more often
// the one that takes.
bool answerFileDialog(guitest::X11Client& x11, KeyTyper& typer, const std::string& title,
                      const std::string& path, std::chrono::seconds settle,
                      const std::function<void()>& beforeTyping) {
  const auto dialog = x11.waitForWindow(title);
  if (!dialog)
    return false;
  const auto gone = [&] {
    const auto end = std::chrono::steady_clock::now() + settle;
    while (!x11.windowsTitled(title).empty()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    x11.pressKeys(*dialog, "ctrl+l");
    std::this_thread::sleep_for(300ms);
    if (beforeTyping)
      beforeTyping();
    x11.pressKeys(*dialog, "ctrl+a");
    typer.type(*dialog, path);
    x11.pressKeys(*dialog, "Return");
    // The next try only once this one's keys have all been handled: keys
    // still on their way would land in the window once the dialog goes.
    x11.waitUntilHandled(*dialog, settle);
    if (gone())
      return true;
  }
  return false;
}

}  // namespace e2e
