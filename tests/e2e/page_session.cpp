/*
 * Drives the application's page by running JavaScript in it through the shell driver. Each script
 * passes through run, which turns a failed evaluation into an exception; waitFor repeats a
 * condition through it until that holds or time runs out. Choosing a path and pressing Decrypt
 * both click, then wait for the page to show the result, so a caller can look as soon as they
 * return. Picker values double as indexes into the page's picker buttons, so both must keep the
 * same order.
 */
#include "tests/e2e/page_session.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell/assets/asset_tree.hpp"
#include "tests/gui/support/decryptor_settings.hpp"

namespace e2e {
namespace {

using nlohmann::json;

std::string readProbe() {
  std::ifstream in(VELMORA_STYLE_PROBE);
  if (!in)
    throw std::runtime_error("cannot read the style probe " VELMORA_STYLE_PROBE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string jsString(std::string_view text) {
  // Dumping a JSON string adds the quotes and escapes what would end the literal early: a"b
  // becomes "a\"b". The text must be valid UTF-8, or dump throws.
  return json(std::string(text)).dump();
}

PageSession::PageSession()
    : decryptor_(core::NewDecryptor()), dialogs_(std::make_shared<guitest::ScriptedDialogs>()) {
  // The menu bar shows the program's name: the application's rather than the
  // test binary's, so that the window looks as a user sees it.
  guitest::setProgramName("tessmark-velmora");
  driver_ = std::make_unique<guitest::ShellDriver>(
      guitest::decryptorSettings(*decryptor_, dialogs_, shell::embeddedAssets()));
  waitFor("document.querySelectorAll('.picker-button').length === 3", "the page to mount");
}

json PageSession::run(std::string_view body) {
  auto result = driver_->evaluate(body);
  if (!result)
    throw std::runtime_error("script in the page failed: " + result.error().message());
  return *result;
}

std::optional<std::string> PageSession::text(std::string_view selector) {
  const json found = run("const element = document.querySelector(" + jsString(selector) +
                         ");\nreturn element ? element.textContent : null;");
  if (found.is_null())
    return std::nullopt;
  return found.get<std::string>();
}

void PageSession::waitFor(std::string_view condition, std::string_view what) {
  // Boolean turns an element or null into true or false; get<bool> would throw on anything else.
  const std::string body = "return Boolean(" + std::string(condition) + ");";
  if (!guitest::pumpUntil([&] { return run(body).get<bool>(); })) {
    throw std::runtime_error("timed out waiting for " + std::string(what));
  }
}

void PageSession::click(std::string_view selector, int index) {
  // The page renders after the handler's microtasks; waiting for the next
  // task means the lines a press clears are gone before anyone looks.
  run("document.querySelectorAll(" + jsString(selector) + ")[" + std::to_string(index) +
      "].click();\nawait new Promise((done) => setTimeout(done, 0));");
}

void PageSession::choose(Picker picker, const std::string& path) {
  // The answer has to be in place before the press that opens the dialog.
  dialogs_->answer(path);
  const int row = static_cast<int>(picker);
  click(".picker-button", row);
  waitFor("document.querySelectorAll('.picker-button')[" + std::to_string(row) +
              "].textContent.trim() === " + jsString(path),
          "the picker to show " + path);
}

void PageSession::pressDecrypt() {
  click(".decrypt-button");
  // Either outcome ends the wait. A line from an earlier press does not, because click has let the
  // page clear it.
  waitFor("document.querySelector('.success-message, .error-message')", "a message line");
}

// The box is measured from the view's top, so adding scrollY gives its place in the document: in a
// view 768 high, scrolled by 300, a bottom of 700 shows, yet unscrolled it lies at 1000, below the
// fold.
json PageSession::placement(std::string_view selector) {
  return run("const box = document.querySelector(" + jsString(selector) +
             R"().getBoundingClientRect();
return {
  inView: box.top >= 0 && box.bottom <= window.innerHeight &&
          box.left >= 0 && box.right <= window.innerWidth,
  belowTheFoldUnscrolled: box.bottom + window.scrollY > window.innerHeight,
  scrollY: window.scrollY,
  top: box.top,
  bottom: box.bottom,
  viewWidth: window.innerWidth,
  viewHeight: window.innerHeight,
  pageHeight: document.documentElement.scrollHeight,
};)");
}

void PageSession::resize(int width, int height) {
  driver_->resize(width, height);
  waitFor("window.innerWidth === " + std::to_string(width),
          "the view to be " + std::to_string(width) + " wide");
}

json PageSession::styles() {
  static const std::string probe = readProbe();
  // A logo that fails to load also ends the wait, so the probe still runs and can report it.
  return run(R"(await document.fonts.ready;
const logo = document.getElementById('logo');
if (logo && !logo.complete) {
  await new Promise((done) => {
    logo.addEventListener('load', done, { once: true });
    logo.addEventListener('error', done, { once: true });
  });
}
)" + probe + "\nreturn velmoraStyleProbe();");
}

}  // namespace e2e
