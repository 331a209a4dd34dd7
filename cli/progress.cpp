#include "cli/progress.hpp"

#include <cstdio>

#include "common/output.hpp"

namespace cli {

namespace {

// Carriage return, then erase to the end of the line: the line is redrawn
// over itself, and a shorter line leaves nothing of a longer one behind.
constexpr std::string_view kReturnAndErase = "\r\x1b[K";

}  // namespace

std::string formatSize(std::uint64_t bytes) {
  constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Rounded to one decimal, 1023.96 KiB would show as "1024.0 KiB".
  while (value >= 1023.95 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string formatProgress(std::uint64_t done, std::uint64_t total,
                           std::chrono::steady_clock::duration elapsed) {
  std::uint64_t percent = 100;
  if (total > 0 && done < total) {
    // In floating point: done * 100 could overflow for the largest sizes.
    percent =
        static_cast<std::uint64_t>(static_cast<double>(done) * 100 / static_cast<double>(total));
  }
  std::string line = "decrypting " + formatSize(done) + " of " + formatSize(total) + ", " +
                     std::to_string(percent) + "%";
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0) {
    line +=
        ", " + formatSize(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + "/s";
  }
  return line;
}

bool redrawDue(std::chrono::steady_clock::time_point lastDrawn,
               std::chrono::steady_clock::time_point now) {
  return now - lastDrawn >= kRedrawInterval;
}

ProgressLine::ProgressLine(Writer write, Clock now)
    : write_(std::move(write)), now_(std::move(now)), started_(now_()) {}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
  if (total <= kProgressThreshold) {
    return;
  }
  const auto now = now_();
  if (drawn_ && !redrawDue(lastDrawn_, now)) {
    return;
  }
  write_(std::string(kReturnAndErase) + formatProgress(done, total, now - started_));
  lastDrawn_ = now;
  drawn_ = true;
}

void ProgressLine::clear() {
  if (drawn_) {
    write_(kReturnAndErase);
    drawn_ = false;
  }
}

ProgressLine::Writer fdWriter(int fd) {
  return [fd](std::string_view text) { common::writeAll(fd, text); };
}

}  // namespace cli
