// Answering the platform's file dialog from the keyboard alone, as a person
// does; the platform's side of the tests (tests/shell/PLATFORM) knows the
// keys its dialog takes.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/e2e/key_typing.hpp"
#include "tests/gui/support/x11_client.hpp"

namespace e2e {

// Picks `path` in the open dialog titled `title` and returns once the
// dialog has gone; false when it never opened or stayed open through every
// try. `settle` is how long a try waits for the dialog to go: with a screen
// reader taking each key first, the keys reach the dialog seconds late.
// `beforeTyping`, when given, runs once the place to type the path has the
// focus and before the path is typed, so that a test can wait there as a
// user waits for the screen reader to name where the focus went.
bool answerFileDialog(guitest::X11Client& x11, KeyTyper& typer, const std::string& title,
                      const std::string& path,
                      std::chrono::seconds settle = std::chrono::seconds(3),
                      const std::function<void()>& beforeTyping = {});

}  // namespace e2e
