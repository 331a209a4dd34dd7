/*
 * Runs a window manager and Orca as child processes and learns what Orca says by polling its debug
 * log. Each query reads the log again from its start and parses it into a list of utterances, so
 * an index into that list keeps its meaning as the log grows. A caller notes the list's size,
 * acts, then waits for a match from that index on, which keeps earlier speech from counting.
 */
#include "tests/e2e/screen_reader.hpp"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kSpeechMark = "SPEECH OUTPUT: ";

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// speech-dispatcher with its espeak-ng module, sounding through libao, whose
// driver is the null one: the speech is made and thrown away.
void silenceSpeech(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path configHome = config != nullptr ? fs::path(config) : fs::path(home) / ".config";
  writeFile(configHome / "speech-dispatcher" / "speechd.conf",
            "AudioOutputMethod \"libao\"\n"
            "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
            "DefaultModule espeak-ng\n");
  writeFile(fs::path(home) / ".libao", "default_driver=null\n");
}

// Orca writes each utterance as  ... SPEECH OUTPUT: 'text'{'established': ...}
// (Python's quoting, in double quotes when the text holds a single one).
std::vector<std::string> utterances(const std::string& log) {
  std::vector<std::string> said;
  // Until Orca has made the log, the open fails and the list is empty, so callers can poll from
  // the start.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto mark = line.find(kSpeechMark);
    if (mark == std::string::npos)
      continue;
    const std::size_t start = mark + kSpeechMark.size();
    if (start >= line.size())
      continue;
    // What follows the text: Orca's voice settings, "{'established': ...}".
    std::string_view rest(line);
    rest.remove_prefix(start);
    // The log text 'tab '{'established': None} is cut to 'tab ' here. Only spaces outside the
    // quotes are trimmed below, since the one inside marks a key echo.
    if (const auto voice = rest.rfind('{'); voice != std::string_view::npos)
      rest = rest.substr(0, voice);
    while (!rest.empty() && rest.back() == ' ')
      rest.remove_suffix(1);
    // A line still being written lacks its closing quote and is left out until a later read finds
    // it whole.
    if (rest.size() >= 2 && rest.front() == rest.back())
      said.emplace_back(rest.substr(1, rest.size() - 2));
  }
  return said;
}

bool isKeyEcho(const std::string& text) {
  return !text.empty() && text.back() == ' ';
}

}  // namespace

ScreenReader::ScreenReader(const std::string& home)
    : log_(home + "/orca-debug.log"), workDir_(home + "/screen-reader") {
  fs::create_directories(workDir_ + "/wm");
  fs::create_directories(workDir_ + "/orca");
  // The speech settings must be on disk before Orca starts, as speech-dispatcher reads them when
  // it comes up.
  silenceSpeech(home);
  windowManager_ = std::make_unique<guitest::ChildProcess>(
      std::vector<std::string>{"openbox", "--sm-disable"}, workDir_ + "/wm");
  orca_ = std::make_unique<guitest::ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", VELMORA_ORCA_LAUNCHER, "--debug-file=" + log_},
      workDir_ + "/orca");
  // On a throw from here the destructor does not run; the members are released in reverse order,
  // Orca before the window manager.
  if (!waitToHear("Screen reader on.", 0, 60s)) {
    std::ifstream in(log_);
    std::string tail((std::istreambuf_iterator<char>(in)), {});
    if (tail.size() > 2000)
      tail = tail.substr(tail.size() - 2000);
    throw std::runtime_error("orca did not start: " + orca_->standardError() +
                             orca_->standardOutput() + tail);
  }
}

ScreenReader::~ScreenReader() {
  // Ended as a user ends it, so that it lets speech-dispatcher go.
  orca_->signal(SIGTERM);
  // Gives Orca time to act on the signal before its process object is dropped; the window manager
  // stays up until then.
  orca_->wait(10s);
  orca_.reset();
  windowManager_.reset();
}

std::vector<std::string> ScreenReader::said() const {
  return utterances(log_);
}

bool ScreenReader::waitToHear(const std::string& text, std::size_t from,
                              std::chrono::seconds timeout) const {
  return waitToHearOne([&](const std::string& said) { return said == text; }, from, timeout);
}

bool ScreenReader::waitToHearStart(const std::string& start, std::size_t from,
                                   std::chrono::seconds timeout) const {
  return waitToHearOne([&](const std::string& said) { return said.starts_with(start); }, from,
                       timeout);
}

bool ScreenReader::waitToHearOne(const std::function<bool(const std::string&)>& wanted,
                                 std::size_t from, std::chrono::seconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The scan comes before the deadline check, so even a zero timeout looks once. With from at
    // the list's end, nothing matches until more is said.
    const auto all = said();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (wanted(all[i]))
        return true;
    }
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string spokenSince(const std::vector<std::string>& said, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < said.size(); ++i) {
    // From 0, the utterances "tab ", "A" and "B" give "A | B".
    if (isKeyEcho(said[i]))
      continue;
    joined += (joined.empty() ? "" : " | ") + said[i];
  }
  return joined;
}

}  // namespace e2e
