// The progress line of a long decryption: one line on a terminal, redrawn in
// place and erased before the tool's last line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cli {

// Sealed data this large or smaller is opened too quickly to need a line.
inline constexpr std::uint64_t kProgressThreshold = std::uint64_t{64} << 20;

// The least time between two drawings of the line: at most ten a second.
inline constexpr std::chrono::milliseconds kRedrawInterval{100};

// "1.5 GiB", "12.0 MiB", "900 B": binary units with one decimal.
std::string formatSize(std::uint64_t bytes);

// "decrypting 12.0 MiB of 100.0 MiB, 12%, 40.0 MiB/s"; the rate is left out
// until some time has passed. The total is what the package declares, so
// `done` may pass it: the percentage stops at 100.
std::string formatProgress(std::uint64_t done, std::uint64_t total,
                           std::chrono::steady_clock::duration elapsed);

// Whether a redraw is due at `now`, given when the line was last drawn.
bool redrawDue(std::chrono::steady_clock::time_point lastDrawn,
               std::chrono::steady_clock::time_point now);

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Writer = std::function<void(std::string_view)>;

  // The clock is read at construction: the rate counts from then.
  explicit ProgressLine(Writer write, Clock now = std::chrono::steady_clock::now);

  // Draws the line when the data is large enough and a redraw is due.
  void update(std::uint64_t done, std::uint64_t total);

  // Erases the line, if it was drawn, so the next text starts a clean line.
  void clear();

 private:
  Writer write_;
  Clock now_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDrawn_;
  bool drawn_ = false;
};

// Writes the whole text to a file descriptor, going on after short writes
// and interruptions; a failure to write a progress line is of no consequence.
ProgressLine::Writer fdWriter(int fd);

}  // namespace cli
