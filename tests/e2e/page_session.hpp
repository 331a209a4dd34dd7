// The application's own page in the real shell, answered by scripted
// dialogs and driven the way a user's clicks drive it: press a button, then
// wait until the page shows the outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "decryptor/decryptor.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"

namespace e2e {

// Rows of the form, top to bottom.
enum class Picker { Package = 0, Key = 1, Folder = 2 };

// Helpers throw std::runtime_error when the page does not get there, which
// fails the calling test with the reason.
class PageSession {
 public:
  PageSession();  // opens the window and waits until the page has mounted

  guitest::ShellDriver& driver() { return *driver_; }
  guitest::ScriptedDialogs& dialogs() { return *dialogs_; }

  // Runs the body of an async function in the page.
  nlohmann::json run(std::string_view body);
  // The text of the first element matching `selector`, or nothing when the
  // page holds none.
  std::optional<std::string> text(std::string_view selector);

  // Answers the picker's dialog with `path` and presses its button; returns
  // once the button shows the path.
  void choose(Picker picker, const std::string& path);
  // Presses Decrypt and returns once a message line is in the page and no
  // call is still pending.
  void pressDecrypt();

  // Where the first element matching `selector` lies against the view:
  // {inView, belowTheFoldUnscrolled, scrollY, top, bottom, viewWidth,
  // viewHeight, pageHeight}. inView is true when the element shows whole;
  // belowTheFoldUnscrolled when it would not, with the document scrolled to
  // its top.
  nlohmann::json placement(std::string_view selector);

  // Resizes the window and waits until the page has the new width.
  void resize(int width, int height);
  // What the page shows, once its font and logo have loaded: where its parts
  // lie, the sRGB colours of their text and of what is under it, how far
  // text runs past its box, and whether the font and the logo came (the
  // style probe's comments say how each is measured).
  nlohmann::json styles();

 private:
  void click(std::string_view selector, int index = 0);
  void waitFor(std::string_view condition, std::string_view what);

  std::unique_ptr<core::Decryptor> decryptor_;
  std::shared_ptr<guitest::ScriptedDialogs> dialogs_;
  std::unique_ptr<guitest::ShellDriver> driver_;
};

// A JavaScript string literal holding `text`.
std::string jsString(std::string_view text);

}  // namespace e2e
