/*
 * Answers a file dialog with key presses alone, retyping the path until no window of that title is
 * left or the tries run out.
 */
#include "tests/e2e/dialog_answer.hpp"

#include <chrono>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

bool answerFileDialog(guitest::X11Client& x11, KeyTyper& typer, const std::string& title,
                      const std::string& path, std::chrono::seconds settle) {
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
  // With a settle of 3 s, five failed tries take at least 5 x 3.3 s = 16.5 s, plus the typing.
  for (int attempt = 0; attempt < 5; ++attempt) {
    x11.pressKeys(*dialog, "ctrl+l");
    std::this_thread::sleep_for(300ms);
    // Selects what an earlier try may have left, so the typed path replaces it.
    x11.pressKeys(*dialog, "ctrl+a");
    typer.type(*dialog, path);
    x11.pressKeys(*dialog, "Return");
    if (gone())
      return true;
  }
  return false;
}

}  // namespace e2e
