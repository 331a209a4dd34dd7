/*
 * Finds, inspects and drives windows over an X connection of its own, apart from the one the
 * program under test uses. Lookups walk the window tree and compare titles; input goes through
 * XTEST, and requests to a program go as client messages. Xlib buffers requests, so the methods
 * that send something end their sending with XFlush or XSync. A window can vanish between two
 * calls and Xlib's default handler ends the process on an error, which is why the methods that
 * take a window mostly hold an X11ErrorTrap.
 */
#include "tests/gui/support/x11_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/gui/support/x11_error_trap.hpp"

namespace guitest {
namespace {

std::string utf8Property(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  // The length counts 32-bit units, so at most 4096 bytes are read. A window without the property
  // still gives Success, with data left null.
  if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

// "ctrl+q" becomes "ctrl" and "q". The separator cannot name itself, so the plus key has to be
// written as its keysym name, "plus".
std::vector<std::string> split(const std::string& keys) {
  std::vector<std::string> parts;
  std::stringstream stream(keys);
  for (std::string part; std::getline(stream, part, '+');)
    parts.push_back(part);
  return parts;
}

KeySym keysymOf(const std::string& name) {
  if (name == "ctrl")
    return XK_Control_L;
  if (name == "shift")
    return XK_Shift_L;
  if (name == "alt")
    return XK_Alt_L;
  const KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol)
    throw std::runtime_error("x11: unknown key " + name);
  return sym;
}

}  // namespace

std::vector<std::pair<int, int>> X11Client::iconSizes(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display_, "_NET_WM_ICON", False);
  std::vector<std::pair<int, int>> sizes;
  // Also counted in 32-bit units: up to 16 MiB of icons are read in one go.
  if (XGetWindowProperty(display_, window, property, 0, 1 << 22, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return sizes;
  }
  // Width, height, then that many pixels, image after image; Xlib hands
  // 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long width = items[at];
    const unsigned long height = items[at + 1];
    sizes.emplace_back(int(width), int(height));
    // Steps over the two sizes and the pixels: after a 16 x 16 image the next one starts 2 + 256 =
    // 258 items on.
    at += 2 + width * height;
  }
  XFree(data);
  return sizes;
}

X11Client::X11Client() : display_(XOpenDisplay(nullptr)) {
  // A constructor that throws gets no destructor call, so XCloseDisplay never sees the null.
  if (display_ == nullptr)
    throw std::runtime_error("x11: cannot open the display");
}

X11Client::~X11Client() {
  XCloseDisplay(display_);
}

std::string X11Client::title(Window window) {
  const X11ErrorTrap trap(display_);
  std::string name = utf8Property(display_, window, "_NET_WM_NAME");
  // _NET_WM_NAME is the UTF-8 title; the older WM_NAME serves windows that set only that.
  return name.empty() ? utf8Property(display_, window, "WM_NAME") : name;
}

std::vector<Window> X11Client::windowsTitled(const std::string& wanted) {
  const X11ErrorTrap trap(display_);
  std::vector<Window> found;
  // Depth 2 covers the root's children and their children, enough to reach a window inside a
  // frame. The search calls title(), which sets a trap of its own, so traps have to nest.
  collectTitled(DefaultRootWindow(display_), wanted, 2, found);
  return found;
}

// The root's children are the top-level windows, or under a window manager
// the frames it put them in.
void X11Client::collectTitled(Window parent, const std::string& wanted, int depth,
                              std::vector<Window>& found) {
  Window root = 0;
  Window above = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (depth == 0 || !XQueryTree(display_, parent, &root, &above, &children, &count))
    return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // A hidden window is skipped together with everything below it; one that has gone since the
    // query fails here and is skipped too.
    if (!XGetWindowAttributes(display_, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    // A match is not searched further, so a frame and a window inside it with the same title count
    // once, as the frame.
    if (title(children[i]) == wanted)
      found.push_back(children[i]);
    else
      collectTitled(children[i], wanted, depth - 1, found);
  }
  if (children != nullptr)
    XFree(children);
}

// Looks again every 50 ms. With several matches the first is returned, which is the lowest in the
// stacking order, as XQueryTree lists children from the bottom up. A zero timeout returns without
// looking.
std::optional<Window> X11Client::waitForWindow(const std::string& wanted,
                                               std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (auto windows = windowsTitled(wanted); !windows.empty())
      return windows.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

Geometry X11Client::geometry(Window window) {
  const X11ErrorTrap trap(display_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  // The position in attributes is relative to the parent, which may be a frame, so the window's
  // own origin is translated to the root instead.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

Geometry X11Client::screen() {
  const int number = DefaultScreen(display_);
  return {0, 0, DisplayWidth(display_, number), DisplayHeight(display_, number)};
}

void X11Client::sendDeleteWindow(Window window) {
  const X11ErrorTrap trap(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window. This only asks: the call returns before the program has acted on it, so a caller has
  // to wait for the effect.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void X11Client::pressKeys(Window window, const std::string& keys) {
  {
    const X11ErrorTrap trap(display_);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    // Waits for the server, so that an error from the focus change arrives while the trap is still
    // set.
    XSync(display_, False);
  }
  pressKeys(keys);
}

void X11Client::pressKeys(const std::string& keys) {
  const X11ErrorTrap trap(display_);
  // All names are resolved before the first press, so an unknown one throws without leaving a key
  // held down. A keycode carries no shift state: "A" types the same key as "a", and a capital
  // needs "shift+a".
  std::vector<KeyCode> codes;
  for (const auto& name : split(keys))
    codes.push_back(XKeysymToKeycode(display_, keysymOf(name)));
  for (KeyCode code : codes)
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
  // Released in reverse, as fingers would: "ctrl+q" goes ctrl down, q down, q up, ctrl up, so the
  // modifier is held throughout.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  }
  XSync(display_, False);
}

}  // namespace guitest

namespace guitest {

void X11Client::click(int x, int y, unsigned int button) {
  // A button event carries no position and lands where the pointer is, so the move has to come
  // first.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

}  // namespace guitest

namespace guitest {

// A _NET_WM_PING, which the program reads only once it has handled what came
// before it, and answers to the root window.
bool X11Client::waitUntilHandled(Window window, std::chrono::seconds timeout) {
  const X11ErrorTrap trap(display_);
  const Window root = DefaultRootWindow(display_);
  const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
  // The answer goes to the root window, so it has to be selected there before the ping is sent, or
  // a quick answer would be missed.
  XSelectInput(display_, root, SubstructureNotifyMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = protocols;
  request.xclient.format = 32;
  request.xclient.data.l[0] = long(ping);
  request.xclient.data.l[1] = CurrentTime;
  // The program sends the message back with this field intact, which ties the answer to this
  // window in the check below.
  request.xclient.data.l[2] = long(window);
  XSendEvent(display_, window, False, NoEventMask, &request);
  XFlush(display_);
  bool answered = false;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!answered && std::chrono::steady_clock::now() < end) {
    // The mask also brings in news of other top-level windows being mapped, moved or closed; those
    // events are read and dropped here.
    while (!answered && XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      answered = event.type == ClientMessage && event.xclient.message_type == protocols &&
                 Atom(event.xclient.data.l[0]) == ping && Window(event.xclient.data.l[2]) == window;
    }
    XWindowAttributes attributes{};
    // A window that has gone will not answer, so the wait ends early with false instead of running
    // to the timeout.
    if (!answered && !XGetWindowAttributes(display_, window, &attributes))
      break;  // gone
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the root's events, which would otherwise pile up in the connection's queue.
  XSelectInput(display_, root, NoEventMask);
  return answered;
}

}  // namespace guitest
