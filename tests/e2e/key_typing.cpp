/*
 * Turns text into fake key events on an X connection of its own. Each character is looked up in
 * the keyboard map, pressed and released, with Shift around it where needed, and sent before the
 * next is looked up.
 */
#include "tests/e2e/key_typing.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/gui/support/x11_error_trap.hpp"

namespace e2e {
namespace {

struct Key {
  KeyCode code;
  bool shifted;
};

// The keycode alone does not tell the level: on a US layout 'a' and 'A' share one, and the checks
// of group 0 tell plain (level 0) from shifted (level 1).
Key keyFor(Display* display, char character) {
  // Printable ASCII keysyms are the characters' own codes.
  const auto symbol = static_cast<KeySym>(static_cast<unsigned char>(character));
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (character < 0x20 || character > 0x7e || code == 0)
    throw std::runtime_error(std::string("x11: no key types '") + character + "'");
  if (XkbKeycodeToKeysym(display, code, 0, 0) == symbol)
    return {code, false};
  if (XkbKeycodeToKeysym(display, code, 0, 1) == symbol)
    return {code, true};
  throw std::runtime_error(std::string("x11: '") + character + "' is on no plain or shifted key");
}

// About a fast typist's pace: the window handles each key before the next
// arrives, as it would for a person.
constexpr auto kKeyInterval = std::chrono::milliseconds(10);

}  // namespace

KeyTyper::KeyTyper() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr)
    throw std::runtime_error("x11: cannot open the display");
}

KeyTyper::~KeyTyper() {
  XCloseDisplay(display_);
}

void KeyTyper::type(Window window, std::string_view text) {
  const guitest::X11ErrorTrap trap(display_);  // the window may close meanwhile
  // XTEST key events name no window; they go to whichever has the focus.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (const char character : text) {
    // Looked up before Shift goes down, so a throw here leaves no key held, though the characters
    // before it stay typed.
    const Key key = keyFor(display_, character);
    if (key.shifted)
      XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, key.code, True, CurrentTime);
    XTestFakeKeyEvent(display_, key.code, False, CurrentTime);
    if (key.shifted)
      XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    // Without this the events could sit in Xlib's buffer through the pause.
    XSync(display_, False);
    std::this_thread::sleep_for(kKeyInterval);
  }
}

}  // namespace e2e
