// Types text into a window through XTEST, one key press per character, as a
// person at the keyboard would: Shift held for the characters that need it.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

namespace e2e {

class KeyTyper {
 public:
  KeyTyper();  // connects to $DISPLAY; throws std::runtime_error
  KeyTyper(const KeyTyper&) = delete;
  KeyTyper& operator=(const KeyTyper&) = delete;
  ~KeyTyper();

  // Focuses `window` and types printable ASCII `text`; throws for a
  // character the keyboard map has no key for.
  void type(Window window, std::string_view text);

 private:
  Display* display_;
};

}  // namespace e2e
