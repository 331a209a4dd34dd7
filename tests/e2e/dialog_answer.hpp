// Answering a file dialog from the keyboard alone, as a person does: the
// location field (Ctrl+L), the path, Return.
#pragma once

#include <chrono>
#include <string>

#include "tests/e2e/key_typing.hpp"
#include "tests/gui/support/x11_client.hpp"

namespace e2e {

// Picks `path` in the open dialog titled `title` and returns once the
// dialog has gone; false when it never opened or stayed open. GTK maps the
// location field at a later frame and drops the keys that reach it before
// (the path then lacks its first "/"), and in a folder chooser Return on an
// inline-completed name ("output" + a selected "/") opens that folder
// instead of choosing it. Either way the dialog stays open, as it would for
// a person, who types the path once more over the field's text; the pause
// after Ctrl+L only makes the first try more often the one that takes.
// `settle` is how long a try waits for the dialog to go: with a screen
// reader taking each key first, the keys reach the dialog seconds late.
bool answerFileDialog(guitest::X11Client& x11, KeyTyper& typer, const std::string& title,
                      const std::string& path,
                      std::chrono::seconds settle = std::chrono::seconds(3));

}  // namespace e2e
